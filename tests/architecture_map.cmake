# Fails when a unit of src/ (the stem of a .h or .cpp file) is not named in
# the house map in backticks, alone (`claim_file_source`), with its file's
# extension (`main.cpp`) or after a path (`sources/claim_file_source`), so
# that the map of docs/ARCHITECTURE.md keeps up with the code.
#   cmake -DSRC=<path to src> -DMAP=<path to ARCHITECTURE.md> -P architecture_map.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(SRC "${SRC}" ABSOLUTE)
get_filename_component(MAP "${MAP}" ABSOLUTE)
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "No house map at ${MAP}")
endif()
file(READ "${MAP}" map)

file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
set(units "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(stem "${file}" NAME_WLE)
  list(APPEND units "${folder}/${stem}")
endforeach()
list(REMOVE_DUPLICATES units)
list(SORT units)

set(missing "")
foreach(unit IN LISTS units)
  get_filename_component(stem "${unit}" NAME)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" pattern "${stem}")
  if(NOT map MATCHES "`([^`\n]*/)?${pattern}(\\.h|\\.cpp)?`")
    list(APPEND missing "${unit}")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "Units of src/ that ${MAP} does not name in backticks:\n  ${text}")
endif()
