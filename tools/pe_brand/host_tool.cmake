# Builds pe_brand for the build machine while the rest of the project is
# cross-compiled for Windows: its own CMake project (tools/pe_brand) in its
# own binary folder, with the host's C++ compiler and no toolchain file.
# BUILD_ALWAYS lets the tool's own build decide what a source change needs.
# Included from the Windows branch of the root CMakeLists.txt. Defines:
#   pe_brand_tool   the target that builds it (make packing steps depend on it)
#   peBrandProgram  the absolute path of the built program, for rules and for
#                   `cmake -P` scripts (it needs nothing beside itself)
include_guard(GLOBAL)
include(ExternalProject)

find_program(peBrandHostCompiler NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT peBrandHostCompiler)
  message(FATAL_ERROR "pe_brand: no C++ compiler for the build machine (c++) found on the PATH; "
                      "install g++ (Debian package g++)")
endif()

set(peBrandBinaryDir "${CMAKE_BINARY_DIR}/host-tools/pe_brand")
set(peBrandProgram "${peBrandBinaryDir}/pe_brand")
ExternalProject_Add(pe_brand_tool
  SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}"
  BINARY_DIR "${peBrandBinaryDir}"
  PREFIX "${CMAKE_BINARY_DIR}/host-tools/pe_brand-steps"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE:STRING=Release
    -DCMAKE_CXX_COMPILER:FILEPATH=${peBrandHostCompiler}
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS "${peBrandProgram}"
  INSTALL_COMMAND ""
  TEST_COMMAND ""
)
