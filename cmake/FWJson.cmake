# nlohmann-json, header-only, as the target fw_json: the simulator's
# scenarios and the program's report both use it. A cross build must not
# search the host's /usr/include as a whole, so it sees a folder that holds
# only this library.
if(CMAKE_CROSSCOMPILING)
  find_path(FW_JSON_DIR nlohmann/json.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(fw_json_dir ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${fw_json_dir})
  file(CREATE_LINK ${FW_JSON_DIR}/nlohmann ${fw_json_dir}/nlohmann SYMBOLIC)
  add_library(fw_json INTERFACE)
  target_include_directories(fw_json SYSTEM INTERFACE ${fw_json_dir})
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(fw_json INTERFACE)
  target_link_libraries(fw_json INTERFACE nlohmann_json::nlohmann_json)
endif()
