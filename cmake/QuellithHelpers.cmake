# Adds every listed subfolder of the current folder that has a CMakeLists.txt.
function(quellith_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Renderer code computes in single precision exactly as written: no fused
# multiply-add contraction, no fast-math.
function(quellith_exact_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

find_package(GTest QUIET)
