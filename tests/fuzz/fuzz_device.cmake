# The Info.plist files of pcsc-lite's driver bundles are read from disk and
# libccid's is rewritten in place.
fw_add_fuzzer(fuzz_infoplist SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_infoplist.cpp)
