# The update engine's walk over the image's configuration records.
fw_add_fuzzer(fuzz_config_records SOURCES ${CMAKE_SOURCE_DIR}/tests/update/fuzz_ConfigRecords.cpp)
