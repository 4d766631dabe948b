# Adds every listed subfolder of the current folder that has a CMakeLists.txt.
function(quellith_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

if(CMAKE_CROSSCOMPILING)
  # No GoogleTest is packaged for the Windows cross compiler: build Debian's
  # GoogleTest sources with it. Tests are listed at test time, under Wine.
  if(EXISTS /usr/src/googletest/CMakeLists.txt AND NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(GTest_FOUND TRUE)
  endif()
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  set(QUELLITH_DISCOVERY_TIMEOUT 60)
else()
  find_package(GTest QUIET)
  set(QUELLITH_DISCOVERY_TIMEOUT 10)
endif()
