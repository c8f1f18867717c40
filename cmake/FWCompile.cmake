# Compile settings shared by every target of ours (not by third-party code).

# Warnings stop the build only where we choose the compiler and its flags (the
# test command); a packager's compiler or flags must not break the build.
option(FWUPDATE_WERROR "Treat compiler warnings as errors" OFF)

if(FWUPDATE_SANITIZE)
  # Applied globally so that GoogleTest and Qt's generated code agree with our
  # objects on the instrumented allocator.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(FWUPDATE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(fw_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${FWUPDATE_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${FWUPDATE_WERROR}>:-Werror>)
  endif()
  if(WIN32)
    # Every text the program passes to the system is 8-bit; the A entry points
    # are the ones meant.
    target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
endfunction()

# Sources of a platform service: Name.h beside Name_posix.cpp and Name_win.cpp;
# the build takes the file of the operating system it builds for.
function(fw_platform_sources target)
  foreach(name ${ARGN})
    if(WIN32)
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_win.cpp)
    else()
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_posix.cpp)
    endif()
  endforeach()
endfunction()
