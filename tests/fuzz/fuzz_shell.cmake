# The command line and an executable's appended container are outside input.
fw_add_fuzzer(fuzz_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_params.cpp LIBS fwshell)
fw_add_fuzzer(fuzz_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_container.cpp LIBS fwshell)
# The report holds whatever texts the readers chose.
fw_add_fuzzer(fuzz_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_report.cpp LIBS fwshell fw_json)
# So does each "/list" line.
fw_add_fuzzer(fuzz_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_list.cpp LIBS fwshell fw_json)
