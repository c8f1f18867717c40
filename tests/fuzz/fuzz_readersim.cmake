# Scenario files and saved device states of the reader simulator are outside
# input; one target feeds each input to both, another loads it as the
# simulator's library does when no trace is asked for.
include(${CMAKE_SOURCE_DIR}/tools/readersim/ReaderSimCore.cmake)
foreach(name fuzz_readersim_scenario fuzz_readersim_world)
  fw_add_fuzzer(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp LIBS readersimcore)
endforeach()
