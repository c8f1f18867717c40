# Scenario files and saved device states of the reader simulator are outside
# input; one target feeds each input to both, another loads it as the
# simulator's library does when no trace is asked for.
find_package(nlohmann_json 3 REQUIRED)
set(fw_readersim_model
  ${CMAKE_SOURCE_DIR}/tools/readersim/SimScenario.cpp
  ${CMAKE_SOURCE_DIR}/tools/readersim/SimImageFacts.cpp
  ${CMAKE_SOURCE_DIR}/tools/readersim/SimJson.cpp
  ${CMAKE_SOURCE_DIR}/tools/readersim/SimDevice.cpp
  ${CMAKE_SOURCE_DIR}/tools/readersim/SimState.cpp
  ${CMAKE_SOURCE_DIR}/tools/readersim/SimTrace.cpp)
foreach(name fuzz_readersim_scenario fuzz_readersim_world)
  fw_add_fuzzer(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${fw_readersim_model}
    LIBS nlohmann_json::nlohmann_json)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/readersim)
endforeach()
target_sources(fuzz_readersim_world PRIVATE ${CMAKE_SOURCE_DIR}/tools/readersim/SimWorld.cpp)
