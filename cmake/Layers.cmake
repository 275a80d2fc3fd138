# The layers of the program's folders, and the check that keeps every include pointing down.
#
#   cmake -DSOURCE_DIR=<tree> -P Layers.cmake             fails on an include of a folder above
#   cmake -DSOURCE_DIR=<tree> -DMODE=graph -P Layers.cmake prints the folder arrows "from -> to n"
#
# The build runs the first before it compiles the core (target tolvarin_layers), so a new include
# of a folder above its own fails the build; scripts/include-graph.sh prints the second with the
# circles it closes.

# Bottom first. A folder may include the folders of the layers below its own, not those of its own
# layer or above. tests/, bench/ and fuzz/ stand above all of them and are not checked.
set(_layers
  "common res"
  "files meridox"
  "platform"
  "ui"
  "export settings device"
  "download"
  "journal"
  "app sim conform")

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Layers.cmake: SOURCE_DIR is not set")
endif()
if(NOT MODE)
  set(MODE check)
endif()

# The rank of each folder: its layer's position.
set(_folders "")
set(_rank 0)
foreach(_layer IN LISTS _layers)
  string(REPLACE " " ";" _members "${_layer}")
  foreach(_folder IN LISTS _members)
    set(_rank_${_folder} ${_rank})
    list(APPEND _folders ${_folder})
  endforeach()
  math(EXPR _rank "${_rank} + 1")
endforeach()

set(_errors "")
set(_arrows "")
foreach(_folder IN LISTS _folders)
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${_folder}/*.h ${SOURCE_DIR}/${_folder}/*.cpp ${SOURCE_DIR}/${_folder}/*.c)
  foreach(_file IN LISTS _files)
    # "folder/name.h" and <folder/name.h> alike, and "../folder/name.h" as the folder it names.
    file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+/[^\">]+[\">]")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" _header "${_line}")
      string(REGEX REPLACE "^(\\.\\./)+" "" _header "${_header}")
      string(REGEX REPLACE "/.*" "" _to "${_header}")
      if(_to STREQUAL _folder OR NOT DEFINED _rank_${_to})
        continue()
      endif()
      list(APPEND _arrows "${_folder} -> ${_to}")
      if(_rank_${_to} LESS _rank_${_folder})
        continue()
      endif()
      list(APPEND _errors "${_file} includes ${_header}: ${_to}/ is not below ${_folder}/")
    endforeach()
  endforeach()
endforeach()

if(MODE STREQUAL "graph")
  list(SORT _arrows)
  set(_seen "")
  foreach(_arrow IN LISTS _arrows)
    if(NOT _arrow IN_LIST _seen)
      list(APPEND _seen "${_arrow}")
      set(_count 0)
      foreach(_other IN LISTS _arrows)
        if(_other STREQUAL _arrow)
          math(EXPR _count "${_count} + 1")
        endif()
      endforeach()
      message("${_arrow} ${_count}")
    endif()
  endforeach()
  return()
endif()

if(_errors)
  list(JOIN _errors "\n  " _text)
  list(JOIN _layers " | " _order)
  message(FATAL_ERROR "Includes against the layers:\n  ${_text}\n"
          "The layers, bottom first: ${_order}")
endif()
