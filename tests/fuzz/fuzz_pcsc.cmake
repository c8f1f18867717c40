# The smart card service's answers: reader lists, attributes, controls and
# APDU answers, with lengths that may lie.
fw_add_fuzzer(fuzz_identify SOURCES ${CMAKE_SOURCE_DIR}/tests/pcsc/fuzz_identify.cpp LIBS fwfakeservice)
