# Checks that core_sources.txt lists exactly the core's sources: every .cpp
# file of the core's folders except the gateways (*_mex.cpp) and their
# argument checks (common/mex_args.cpp), each once, and nothing else.
# Usage: cmake -DSOURCE_DIR=<top of the checkout> -P core_sources_check.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "core_sources_check.cmake: give -DSOURCE_DIR=<top of the checkout>")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/core_sources.cmake)
set(list_file ${SOURCE_DIR}/core_sources.txt)
if(NOT EXISTS ${list_file})
  message(FATAL_ERROR "${list_file} does not exist")
endif()
robustfit_read_core_sources(listed ${list_file})

set(expected)
foreach(folder common fit separate ratio fraction estimators)
  file(GLOB found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND expected ${found})
endforeach()
list(FILTER expected EXCLUDE REGEX "_mex\\.cpp$")
list(REMOVE_ITEM expected common/mex_args.cpp)

set(problems)
set(seen)
foreach(path IN LISTS listed)
  if(path IN_LIST seen)
    list(APPEND problems "${path} is listed twice")
  elseif(NOT EXISTS ${SOURCE_DIR}/${path})
    list(APPEND problems "${path} is listed but does not exist")
  elseif(NOT path IN_LIST expected)
    list(APPEND problems
         "${path} is listed but is not a core source (a gateway, or outside common/, fit/, "
         "separate/, ratio/, fraction/, estimators/)")
  endif()
  list(APPEND seen ${path})
endforeach()
foreach(path IN LISTS expected)
  if(NOT path IN_LIST listed)
    list(APPEND problems "${path} is not listed: add it to core_sources.txt")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "core_sources.txt does not match the core's sources:\n  ${text}")
endif()
list(LENGTH listed count)
message(STATUS "core_sources.txt lists the ${count} core sources")
