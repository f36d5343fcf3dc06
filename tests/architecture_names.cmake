# Every name doc/architecture.md cites in backticks must be in the code: a
# C++ name (`read_row`, `std::bad_alloc`, `read_entry()`) must be found as a
# whole word in some file under src/, each of its parts for a qualified name;
# a span holding a '/' is a path from the top of the sources (`src/gaf/`,
# `src/gaf/source.*`) and must exist. Anything else in backticks is refused,
# so that the map cannot cite what this check cannot look for. Fenced code
# blocks are left out.
#
#   cmake -DSOURCE_DIR=<top of the sources> -P architecture_names.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
set(document ${SOURCE_DIR}/doc/architecture.md)

# Semicolons and brackets would cut CMake's lists: they become characters no
# name or path holds.
function(read_plain path out)
  file(READ "${path}" text)
  string(REPLACE ";" "\n" text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_plain(${document} doc)
string(REGEX REPLACE "```[^`]*```" "" doc "${doc}")
string(REGEX MATCHALL "`[^`]*`" spans "${doc}")
list(REMOVE_DUPLICATES spans)
if(NOT spans)
  message(FATAL_ERROR "${document}: no name in backticks")
endif()

set(code "")
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*)
foreach(source IN LISTS sources)
  read_plain(${source} text)
  string(APPEND code "\n${text}")
endforeach()

set(wrong "")
set(names 0)
set(paths 0)
foreach(span IN LISTS spans)
  string(REGEX REPLACE "^`(.*)`$" "\\1" cited "${span}")
  if(cited MATCHES "/")
    if(cited MATCHES "(^|/)\\.\\.(/|$)" OR cited MATCHES "^/")
      list(APPEND wrong "${span}: a path must stay inside the sources")
    elseif(cited MATCHES "[*?]")
      file(GLOB found "${SOURCE_DIR}/${cited}")
      if(NOT found)
        list(APPEND wrong "${span}: no such file")
      endif()
    elseif(NOT EXISTS "${SOURCE_DIR}/${cited}")
      list(APPEND wrong "${span}: no such file or folder")
    endif()
    math(EXPR paths "${paths} + 1")
  elseif(cited MATCHES "^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\\(\\))?$")
    string(REGEX REPLACE "\\(\\)$" "" cited "${cited}")
    string(REPLACE "::" ";" parts "${cited}")
    foreach(part IN LISTS parts)
      if(NOT code MATCHES "(^|[^A-Za-z0-9_])${part}([^A-Za-z0-9_]|$)")
        list(APPEND wrong "${span}: ${part} is not found in src/")
      endif()
    endforeach()
    math(EXPR names "${names} + 1")
  else()
    string(REPLACE "\n" "\\n" shown "${span}")
    list(APPEND wrong "${shown}: neither a C++ name nor a path")
  endif()
endforeach()

if(wrong)
  list(JOIN wrong "\n  " listed)
  message(FATAL_ERROR "${document} cites what the code does not hold:\n  ${listed}")
endif()
message(STATUS "doc/architecture.md: ${names} names found in src/, ${paths} paths found")
