# Fails when a file under src/ includes a folder that src/layers.txt lists
# above (after) its own, or a sibling on its own line, and names each such file.
# Run: cmake -DSRC=<src dir> -P cmake/check_layers.cmake
#
# Every spelling counts: "folder/…", <folder/…>, and paths relative to the
# file ("../folder/…", resolved against the file's own directory); every kind
# of source and header (.h .hpp .ipp .inl .cpp .cc). The per-folder link
# checks of the build catch what no include shows; this names the file first,
# in a second.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
if(NOT SRC)
  get_filename_component(SRC "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)
vexarin_read_layers("${SRC}/layers.txt" _L)

file(GLOB _dirs LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
set(_violations 0)
foreach(_d IN LISTS _dirs)
  if(NOT IS_DIRECTORY "${SRC}/${_d}")
    continue()
  endif()
  if(NOT _d IN_LIST _L_FOLDERS)
    message(SEND_ERROR "src/${_d}/ is not listed in src/layers.txt")
    math(EXPR _violations "${_violations} + 1")
    continue()
  endif()
  set(_own ${_L_LEVEL_${_d}})
  file(GLOB_RECURSE _files
       "${SRC}/${_d}/*.h" "${SRC}/${_d}/*.hpp" "${SRC}/${_d}/*.ipp" "${SRC}/${_d}/*.inl"
       "${SRC}/${_d}/*.cpp" "${SRC}/${_d}/*.cc")
  foreach(_f IN LISTS _files)
    file(STRINGS "${_f}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*/")
    if(NOT _includes)
      continue()
    endif()
    get_filename_component(_fdir "${_f}" DIRECTORY)
    file(RELATIVE_PATH _rel "${SRC}" "${_f}")
    foreach(_inc IN LISTS _includes)
      string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*)[>\"].*$" "\\1" _path "${_inc}")
      if(_path MATCHES "^\\.\\.?/")
        # Relative to the including file: the folder is where it lands.
        get_filename_component(_abs "${_path}" ABSOLUTE BASE_DIR "${_fdir}")
        file(RELATIVE_PATH _inside "${SRC}" "${_abs}")
        if(_inside MATCHES "^\\.\\./")
          continue()  # outside src/
        endif()
      else()
        set(_inside "${_path}")
      endif()
      string(REGEX REPLACE "/.*$" "" _target "${_inside}")
      if(_target STREQUAL _d OR NOT _target IN_LIST _L_FOLDERS)
        continue()
      endif()
      set(_their ${_L_LEVEL_${_target}})
      if(_their GREATER _own)
        message(SEND_ERROR "layer back-edge: src/${_rel} includes ${_target}/ (listed above ${_d}/)")
        math(EXPR _violations "${_violations} + 1")
      elseif(_their EQUAL _own)
        message(SEND_ERROR "layer sibling edge: src/${_rel} includes ${_target}/ (a sibling of ${_d}/)")
        math(EXPR _violations "${_violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(_violations GREATER 0)
  message(FATAL_ERROR "${_violations} include(s) break the layer order of src/layers.txt")
endif()
message(STATUS "layer order holds")
