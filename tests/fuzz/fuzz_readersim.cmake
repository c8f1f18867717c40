# Scenario files and saved device states of the reader simulator are outside
# input; one target feeds each input to both.
find_package(nlohmann_json 3 REQUIRED)
fw_add_fuzzer(fuzz_readersim_scenario
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_readersim_scenario.cpp
          ${CMAKE_SOURCE_DIR}/tools/readersim/SimScenario.cpp
          ${CMAKE_SOURCE_DIR}/tools/readersim/SimImageFacts.cpp
          ${CMAKE_SOURCE_DIR}/tools/readersim/SimJson.cpp
          ${CMAKE_SOURCE_DIR}/tools/readersim/SimDevice.cpp
          ${CMAKE_SOURCE_DIR}/tools/readersim/SimState.cpp
          ${CMAKE_SOURCE_DIR}/tools/readersim/SimTrace.cpp
  LIBS nlohmann_json::nlohmann_json)
target_include_directories(fuzz_readersim_scenario PRIVATE ${CMAKE_SOURCE_DIR}/tools/readersim)
