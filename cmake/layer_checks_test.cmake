# The layer checks' own test, on a scratch tree in the build directory:
#   - the lint (check_layers.cmake) fails on a back-edge in every include
#     spelling and every kind of file, and on a sibling edge, naming the file;
#   - a scratch project built by the very functions of layers.cmake fails to
#     link when a lower folder calls a higher one (with no include the lint
#     could see), and builds once the call is gone.
# Run: cmake -DREPO=<source dir> -DWORK=<scratch dir> [-DGENERATOR=…] [-DCXX=…]
#            -P cmake/layer_checks_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_v REPO WORK)
  if(NOT ${_v})
    message(FATAL_ERROR "${_v} is not set")
  endif()
endforeach()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()

set(_failures 0)
macro(expect cond text)
  cmake_language(EVAL CODE "set(_ok FALSE)\nif(${cond})\n  set(_ok TRUE)\nendif()")
  if(NOT _ok)
    message(SEND_ERROR "${text}")
    math(EXPR _failures "${_failures} + 1")
  endif()
endmacro()

file(REMOVE_RECURSE "${WORK}")
set(SRC "${WORK}/src")

# low → mid → (left, right); the last line holds two siblings.
file(WRITE "${SRC}/layers.txt" "# bottom up\nlow\nmid\nleft, right\n")
file(WRITE "${SRC}/low/low.hpp" "#pragma once\nint low_value();\n")
file(WRITE "${SRC}/low/low.cpp" "#include \"low/low.hpp\"\nint low_value() { return 1; }\n")
file(WRITE "${SRC}/mid/mid.hpp" "#pragma once\nint mid_value();\n")
file(WRITE "${SRC}/mid/mid.cpp"
     "#include \"mid/mid.hpp\"\n#include \"low/low.hpp\"\nint mid_value() { return low_value() + 1; }\n")
file(WRITE "${SRC}/left/left.hpp" "#pragma once\nint left_value();\n")
file(WRITE "${SRC}/left/left.cpp"
     "#include \"left/left.hpp\"\n#include <mid/mid.hpp>\nint left_value() { return mid_value() + 1; }\n")
file(WRITE "${SRC}/right/right.hpp" "#pragma once\nint right_value();\n")
file(WRITE "${SRC}/right/right.cpp"
     "#include \"right/right.hpp\"\n#include \"../mid/mid.hpp\"\nint right_value() { return mid_value() + 2; }\n")

function(run_lint out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} -P ${REPO}/cmake/check_layers.cmake
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_rc} "${_rc}" PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

# --- the lint -------------------------------------------------------------
run_lint(_rc _text)
expect("_rc EQUAL 0" "lint fails on the clean scratch tree:\n${_text}")

# file (under src/) | line it gets | what the lint must call it
set(_cases
  "low/quoted.hpp|#include \"mid/mid.hpp\"|back-edge"
  "low/angled.h|#include <mid/mid.hpp>|back-edge"
  "low/relative.ipp|#include \"../left/left.hpp\"|back-edge"
  "low/deep/relative.inl|#  include \"../../right/right.hpp\"|back-edge"
  "mid/source.cc|#include <left/left.hpp>|back-edge"
  "mid/source2.cpp|#include \"../right/right.hpp\"|back-edge"
  "left/sibling.hpp|#include \"right/right.hpp\"|sibling edge"
  "right/sibling.cpp|#include <left/left.hpp>|sibling edge")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _file)
  list(GET _parts 1 _line)
  list(GET _parts 2 _kind)
  file(WRITE "${SRC}/${_file}" "#pragma once\n${_line}\n")
  run_lint(_rc _text)
  string(REGEX REPLACE "[ \t\r\n]+" " " _flat "${_text}")
  expect("NOT _rc EQUAL 0" "lint passes ${_file} with: ${_line}")
  string(FIND "${_flat}" "layer ${_kind}: src/${_file} " _at)
  expect("_at GREATER -1" "lint does not name src/${_file} (${_kind}) for: ${_line}\n${_text}")
  file(REMOVE "${SRC}/${_file}")
endforeach()
# A folder nobody listed.
file(WRITE "${SRC}/stray/stray.hpp" "#pragma once\n")
run_lint(_rc _text)
expect("NOT _rc EQUAL 0" "lint passes a folder missing from layers.txt")
file(REMOVE_RECURSE "${SRC}/stray")
run_lint(_rc _text)
expect("_rc EQUAL 0" "lint fails once every edge is gone:\n${_text}")

# --- the build --------------------------------------------------------------
file(WRITE "${WORK}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(layer_scratch LANGUAGES CXX)
include(${REPO}/cmake/layers.cmake)
vexarin_use_fast_linker()
add_library(scratch_options INTERFACE)
target_include_directories(scratch_options INTERFACE \${CMAKE_SOURCE_DIR}/src)
vexarin_add_layer_libraries(SOURCE_DIR \${CMAKE_SOURCE_DIR}/src PREFIX scratch LINK scratch_options)
add_executable(scratch_program main.cpp)
target_link_libraries(scratch_program PRIVATE scratch_left scratch_right)
")
file(WRITE "${WORK}/main.cpp" "#include \"left/left.hpp\"\n#include \"right/right.hpp\"\n"
     "int main() { return left_value() + right_value() == 7 ? 0 : 1; }\n")
set(_configure ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=)
if(CXX)
  list(APPEND _configure -DCMAKE_CXX_COMPILER=${CXX})
endif()
execute_process(COMMAND ${_configure} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
expect("_rc EQUAL 0" "scratch project does not configure:\n${_out}${_err}")

function(build out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build ${ARGN}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_rc} "${_rc}" PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

build(_rc _text)
expect("_rc EQUAL 0" "the clean scratch project does not build:\n${_text}")

# A lower folder calls a higher one, declaring the function itself: no include
# for the lint to see, and no program of the project calls the offending
# function, so only the whole-archive link of low/ can notice.
# The call goes into an existing source, so that no reconfigure is needed.
macro(expect_link_failure file check symbol body)
  file(READ "${SRC}/${file}" _original)
  file(WRITE "${SRC}/${file}" "${_original}${body}\n")
  run_lint(_rc _text)
  expect("_rc EQUAL 0" "lint sees an edge it cannot see (${file}):\n${_text}")
  build(_rc _text --target ${check})
  expect("NOT _rc EQUAL 0" "scratch project builds with ${file} calling ${symbol}")
  string(FIND "${_text}" "${check}" _at_check)
  string(FIND "${_text}" "${symbol}" _at_symbol)
  expect("_at_check GREATER -1 AND _at_symbol GREATER -1"
         "the failure does not come from ${check} on ${symbol}:\n${_text}")
  file(WRITE "${SRC}/${file}" "${_original}")
  build(_rc _text)
  expect("_rc EQUAL 0" "scratch project does not build once the call in ${file} is gone:\n${_text}")
endmacro()
expect_link_failure(low/low.cpp scratch_low_link_check left_value
                    "int left_value();\nint low_extra() { return left_value(); }")
expect_link_failure(left/left.cpp scratch_left_link_check right_value
                    "int right_value();\nint left_extra() { return right_value(); }")

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} layer check expectation(s) failed")
endif()
message(STATUS "the lint and the link checks catch every back-edge of the scratch tree")
