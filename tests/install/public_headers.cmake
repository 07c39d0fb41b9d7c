# Checks that every public header (SOURCE_DIR/include/robustfit/*.h) includes
# only other public headers ("robustfit/<name>.h") and standard C++ headers
# (<name>, no extension, no folder), and that each compiles on its own with
# SOURCE_DIR/include as the only include directory, as an installed copy
# does.
# Run as: cmake -DSOURCE_DIR=... -DCXX=... -DWORK_DIR=... -P public_headers.cmake
cmake_minimum_required(VERSION 3.16)

file(GLOB headers RELATIVE ${SOURCE_DIR}/include/robustfit ${SOURCE_DIR}/include/robustfit/*.h)
if(NOT "robustfit.h" IN_LIST headers)
  message(FATAL_ERROR "no include/robustfit/robustfit.h among ${headers}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures)
foreach(header IN LISTS headers)
  file(STRINGS ${SOURCE_DIR}/include/robustfit/${header} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"robustfit/([^\"/]+)\"")
      if(NOT CMAKE_MATCH_1 IN_LIST headers)
        list(APPEND failures "${header} includes robustfit/${CMAKE_MATCH_1}, which is not public")
      endif()
    elseif(NOT line MATCHES "#[ \t]*include[ \t]*<[a-z_]+>")
      list(APPEND failures "${header}: ${line} is neither a public nor a standard header")
    endif()
  endforeach()
  # Included twice: the include guard holds as well.
  set(source ${WORK_DIR}/${header}.cpp)
  file(WRITE ${source} "#include <robustfit/${header}>\n#include <robustfit/${header}>\n")
  execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only
                          -I${SOURCE_DIR}/include ${source}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(APPEND failures "${header} does not compile on its own:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${headers}: each includes only public and standard headers and compiles alone")
