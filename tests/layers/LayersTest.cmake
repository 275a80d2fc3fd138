# The include-layer check against a copy of the tree: the copy as it is passes; each kind of
# include that points up, or sideways within a layer, fails it and is named.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P LayersTest.cmake
cmake_minimum_required(VERSION 3.25)

set(_check ${SOURCE_DIR}/cmake/Layers.cmake)
set(_tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${_tree})
foreach(_folder common res files meridox platform ui export download journal settings device app sim conform)
  file(COPY ${SOURCE_DIR}/${_folder} DESTINATION ${_tree} FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.c")
endforeach()

set(_failures 0)
set(_passed 0)
function(expect what should_pass needle)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${_tree} -P ${_check}
                  RESULT_VARIABLE _result ERROR_VARIABLE _output OUTPUT_QUIET)
  set(_ok TRUE)
  if(should_pass AND NOT _result EQUAL 0)
    set(_ok FALSE)
  elseif(NOT should_pass AND (_result EQUAL 0 OR NOT _output MATCHES "${needle}"))
    set(_ok FALSE)
  endif()
  if(_ok)
    message(STATUS "ok: ${what}")
    math(EXPR _count "${_passed} + 1")
    set(_passed ${_count} PARENT_SCOPE)
  else()
    message(STATUS "FAILED: ${what} (exit ${_result})\n${_output}")
    math(EXPR _count "${_failures} + 1")
    set(_failures ${_count} PARENT_SCOPE)
  endif()
endfunction()

expect("the tree as it is" TRUE "")

# Each form of an upward include, in a file of its own, one at a time.
set(_cases
  "journal/Upward.cpp|#include \"app/MERIDOXDownloadDlg.h\"|journal/Upward.cpp includes app/MERIDOXDownloadDlg.h"
  "common/Upward.h|  #  include <settings/Settings.h>|common/Upward.h includes settings/Settings.h"
  "files/Upward.cpp|#include \"../download/OutputFile.h\"|files/Upward.cpp includes download/OutputFile.h"
  "settings/Sideways.cpp|#include \"device/PortTable.h\"|settings/Sideways.cpp includes device/PortTable.h")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _file)
  list(GET _parts 1 _line)
  list(GET _parts 2 _needle)
  file(WRITE ${_tree}/${_file} "${_line}\n")
  expect("${_line} in ${_file}" FALSE "${_needle}")
  file(REMOVE ${_tree}/${_file})
endforeach()

file(REMOVE_RECURSE ${_tree})
if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} failed")
endif()
message("layers: ${_passed} passed, 0 failed")
