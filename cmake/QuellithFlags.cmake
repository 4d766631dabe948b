# The compile flags every build of this code shares: the native and Windows
# builds (the root CMakeLists.txt) and the WebAssembly playground (web/).
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
# -O2 everywhere (not CMake's default -O3), and never fast-math.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
add_compile_options(-Wall -Wextra -Wpedantic)

# Renderer code computes in single precision exactly as written: no fused
# multiply-add contraction, no fast-math.
set(QUELLITH_EXACT_FP_FLAGS -ffp-contract=off -fno-fast-math)
function(quellith_exact_fp target)
  target_compile_options(${target} PRIVATE ${QUELLITH_EXACT_FP_FLAGS})
endfunction()
