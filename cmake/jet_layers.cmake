# Keeps the engine's includes going down its layers (docs/ARCHITECTURE.md, "The Jet engine").
# Run as: cmake -DSOURCE_DIR=<top of the project> [-DEXTRA_INCLUDE=<file>|<header>] -P jet_layers.cmake
# EXTRA_INCLUDE adds one include as if a file had it: the check's own test uses it to show that an
# upward include is refused.
#
# Layers, lowest first. A file may include headers of its own layer or of a lower one, and nothing
# of the project outside jet/. Every file of jet/ must belong to a layer.
set(_layers
  "vocabulary:jet/Value.h jet/Error.h jet/Error.cpp jet/Messages.h"
  "file:jet/file/"
  "interface:jet/Database.h"
  "format:jet/format/"
  "write:jet/write/"
  "index:jet/index/"
  "rules:jet/rules/"
  "post:jet/post/"
  "create:jet/create/"
  "complex:jet/complex/"
  "engine:jet/Database.cpp jet/Table.cpp jet/Snapshot.cpp jet/Checker.h jet/Checker.cpp jet/compact/")

function(_layer_of path out_rank out_name)
  set(_rank 0)
  foreach(_entry IN LISTS _layers)
    string(FIND "${_entry}" ":" _colon)
    string(SUBSTRING "${_entry}" 0 ${_colon} _name)
    math(EXPR _from "${_colon} + 1")
    string(SUBSTRING "${_entry}" ${_from} -1 _members)
    string(REPLACE " " ";" _members "${_members}")
    foreach(_m IN LISTS _members)
      string(LENGTH "${_m}" _len)
      string(SUBSTRING "${path}" 0 ${_len} _head)
      if((_m MATCHES "/$" AND _head STREQUAL _m) OR path STREQUAL _m)
        set(${out_rank} ${_rank} PARENT_SCOPE)
        set(${out_name} ${_name} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  set(${out_rank} -1 PARENT_SCOPE)
  set(${out_name} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/jet/*.h" "${SOURCE_DIR}/jet/*.cpp")
set(_edges "")
foreach(_f IN LISTS _files)
  file(STRINGS "${SOURCE_DIR}/${_f}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_l IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _inc "${_l}")
    list(APPEND _edges "${_f}|${_inc}")
  endforeach()
endforeach()
if(EXTRA_INCLUDE)
  list(APPEND _edges "${EXTRA_INCLUDE}")
endif()

set(_faults "")
foreach(_f IN LISTS _files)
  _layer_of("${_f}" _r _n)
  if(_r LESS 0)
    list(APPEND _faults "${_f} belongs to no layer: add it to the table in cmake/jet_layers.cmake and docs/ARCHITECTURE.md")
  endif()
endforeach()
foreach(_e IN LISTS _edges)
  string(REPLACE "|" ";" _pair "${_e}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  if(_to MATCHES "\\.inc$")
    continue()  # generated tables, included by their own layer's source
  endif()
  if(NOT _to MATCHES "^jet/")
    list(APPEND _faults "${_from} includes ${_to}: the engine uses the C++ standard library only")
    continue()
  endif()
  _layer_of("${_from}" _rf _nf)
  _layer_of("${_to}" _rt _nt)
  if(_rf GREATER_EQUAL 0 AND _rt GREATER _rf)
    list(APPEND _faults "${_from} (${_nf}) includes ${_to} (${_nt}), a higher layer")
  endif()
endforeach()

list(LENGTH _files _count)
list(LENGTH _edges _edge_count)
if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "jet layers: ${_text}")
endif()
message(STATUS "jet layers: ${_count} files, ${_edge_count} includes, all going down")
