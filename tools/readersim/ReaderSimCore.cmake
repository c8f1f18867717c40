# The device model, the scenario and the trace: shared by both front ends,
# by the tests and by the fuzz build, which includes this file alone.
find_package(Threads REQUIRED)
set(fw_readersimcore_sources
  SimScenario.cpp SimImageFacts.cpp SimJson.cpp SimDevice.cpp SimState.cpp SimWorld.cpp SimTrace.cpp
  SimReaderConf.cpp SimUsb.cpp)
list(TRANSFORM fw_readersimcore_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(readersimcore STATIC ${fw_readersimcore_sources})
# The byte and text helpers of support/ are header-only: the simulator shares
# them without linking a layer into the libraries it exports.
target_include_directories(readersimcore PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(readersimcore PUBLIC fw_json Threads::Threads)
set_target_properties(readersimcore PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
fw_target_defaults(readersimcore)
