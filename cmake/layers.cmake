# The layers of src/ as CMake sees them: the reader of src/layers.txt (shared
# with the include lint, cmake/check_layers.cmake), one static library per
# folder linked only to the folders below it, a link check per folder, and the
# scan that tells a test or bench program which folders it uses.
#
# The same functions build the project and the scratch project of the checks'
# own test (cmake/layer_checks_test.cmake), so what that test shows holds for
# the real build.
include_guard(GLOBAL)

# vexarin_read_layers(<layers.txt> <var>) sets in the caller:
#   <var>_FOLDERS          every folder, bottom-up
#   <var>_LEVEL_<folder>   its level; folders on one line share a level
# A line holds one folder or several separated by commas (siblings: neither
# may use the other). `#` starts a comment.
function(vexarin_read_layers file var)
  file(STRINGS "${file}" _lines)
  set(_folders "")
  set(_level 0)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*$" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
      continue()
    endif()
    string(REPLACE "," ";" _names "${_line}")
    foreach(_name IN LISTS _names)
      string(STRIP "${_name}" _name)
      if(NOT _name MATCHES "^[a-z_][a-z0-9_]*$")
        message(FATAL_ERROR "${file}: '${_name}' is not a folder name")
      endif()
      if(_name IN_LIST _folders)
        message(FATAL_ERROR "${file}: ${_name} is listed twice")
      endif()
      list(APPEND _folders "${_name}")
      set(${var}_LEVEL_${_name} ${_level} PARENT_SCOPE)
    endforeach()
    math(EXPR _level "${_level} + 1")
  endforeach()
  set(${var}_FOLDERS "${_folders}" PARENT_SCOPE)
endfunction()

# The fast linker for every program of the project when it is installed
# (scripts/deps installs it): the build links a few dozen programs, and lld
# does each in a fraction of the time of the default linker.
macro(vexarin_use_fast_linker)
  find_program(VEXARIN_LLD ld.lld)
  if(VEXARIN_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endmacro()

# vexarin_add_layer_libraries(SOURCE_DIR <dir> PREFIX <p> [LINK <targets>...])
#
# For every folder of <dir>/layers.txt that exists: a static library
# <p>_<folder> of its sources (an interface library when it has none), linked
# PUBLIC to LINK and to the libraries of every folder on a lower line, so a
# program that links one gets the closure below it and nothing above.
#
# And per folder with sources, a program <p>_<folder>_link_check that links the
# folder's library whole against those lower libraries only. A static library
# hands the linker only the objects a program needs, so without it a call into
# a higher folder stays unnoticed until some program pulls that object; with it
# the build fails on the first such call, however the header was included, or
# with no include at all.
#
# A folder with sources that layers.txt does not list fails the configure step.
# New folders and files are picked up without an edit here.
function(vexarin_add_layer_libraries)
  cmake_parse_arguments(PARSE_ARGV 0 A "" "SOURCE_DIR;PREFIX" "LINK")
  set(_layers_file "${A_SOURCE_DIR}/layers.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_layers_file}")
  vexarin_read_layers("${_layers_file}" _L)

  # One walk over the tree; CONFIGURE_DEPENDS re-runs it before each build, so
  # a new file or a new folder reconfigures by itself.
  file(GLOB_RECURSE _all_sources CONFIGURE_DEPENDS RELATIVE "${A_SOURCE_DIR}"
       "${A_SOURCE_DIR}/*.cpp" "${A_SOURCE_DIR}/*.cc")
  foreach(_src IN LISTS _all_sources)
    if(NOT _src MATCHES "/")
      continue()  # the process entry beside the folders
    endif()
    string(REGEX REPLACE "/.*$" "" _folder "${_src}")
    if(NOT _folder IN_LIST _L_FOLDERS)
      message(FATAL_ERROR "${A_SOURCE_DIR}/${_folder}/ has sources but is not listed in ${_layers_file}")
    endif()
    list(APPEND _sources_${_folder} "${A_SOURCE_DIR}/${_src}")
  endforeach()

  set(_check_main "${CMAKE_CURRENT_BINARY_DIR}/${A_PREFIX}_link_check_main.cpp")
  file(CONFIGURE OUTPUT "${_check_main}" CONTENT
       "// Links a layer's library whole; see cmake/layers.cmake.\nint main() { return 0; }\n")
  add_library(${A_PREFIX}_link_check_main OBJECT "${_check_main}")

  set(_below "")       # libraries of the lines already passed
  set(_this_line "")   # libraries of the current line
  set(_line -1)
  set(_made "")
  foreach(_folder IN LISTS _L_FOLDERS)
    if(NOT _L_LEVEL_${_folder} EQUAL _line)
      list(APPEND _below ${_this_line})
      set(_this_line "")
      set(_line ${_L_LEVEL_${_folder}})
    endif()
    if(NOT IS_DIRECTORY "${A_SOURCE_DIR}/${_folder}")
      continue()  # listed ahead of its arrival
    endif()
    set(_lib ${A_PREFIX}_${_folder})
    if(_sources_${_folder})
      add_library(${_lib} STATIC ${_sources_${_folder}})
      target_link_libraries(${_lib} PUBLIC ${A_LINK} ${_below})
      add_executable(${_lib}_link_check)
      target_link_libraries(${_lib}_link_check PRIVATE ${A_PREFIX}_link_check_main
                            "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_lib}>")
      # Never run: no debug sections to merge, which is most of a link's work.
      target_link_options(${_lib}_link_check PRIVATE -Wl,--strip-debug)
    else()
      add_library(${_lib} INTERFACE)
      target_link_libraries(${_lib} INTERFACE ${A_LINK} ${_below})
    endif()
    list(APPEND _this_line ${_lib})
    list(APPEND _made ${_lib})
  endforeach()
  set_property(GLOBAL PROPERTY ${A_PREFIX}_LAYER_LIBRARIES "${_made}")
endfunction()

# vexarin_used_layers(<out> LAYERS <layers.txt> ROOT <dir> [OWN <folder>] FILES <files>...)
#
# The folders of layers.txt that the files include (directly, or through a
# header found under ROOT: a test's fixtures and tests/support's headers), plus
# OWN when it is a folder of layers.txt. For the test and bench programs, which
# link exactly the libraries of these folders (each brings the ones below).
# The answer is worked out when CMake configures: a test that starts including
# a higher folder links after the next configure (any new or removed file, an
# edit of a CMakeLists.txt, or `cmake build`).
function(vexarin_used_layers out)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "LAYERS;ROOT;OWN" "FILES")
  vexarin_read_layers("${A_LAYERS}" _L)
  set(_used "")
  if(A_OWN AND A_OWN IN_LIST _L_FOLDERS)
    list(APPEND _used ${A_OWN})
  endif()
  set(_todo ${A_FILES})
  set(_seen "")
  while(_todo)
    list(POP_FRONT _todo _file)
    if(_file IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_file}")
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(_dir "${_file}" DIRECTORY)
    foreach(_inc IN LISTS _includes)
      string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*)[>\"].*$" "\\1" _path "${_inc}")
      string(REGEX MATCH "^[a-z_][a-z0-9_]*/" _first "${_path}")
      string(REPLACE "/" "" _first "${_first}")
      if(_first AND _first IN_LIST _L_FOLDERS AND NOT _first IN_LIST _used)
        list(APPEND _used ${_first})
      endif()
      foreach(_candidate "${_dir}/${_path}" "${A_ROOT}/${_path}")
        if(EXISTS "${_candidate}" AND NOT IS_DIRECTORY "${_candidate}")
          get_filename_component(_candidate "${_candidate}" ABSOLUTE)
          list(APPEND _todo "${_candidate}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} "${_used}" PARENT_SCOPE)
endfunction()
