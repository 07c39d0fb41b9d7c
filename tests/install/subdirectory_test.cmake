# Builds the checkout SOURCE_DIR without GoogleTest (find_package(GTest) is
# disabled) in two ways: as a subproject of the consumer project
# (CONSUMER_DIR, add_subdirectory), whose program is then run, and as a
# project of its own, where BUILD_TESTING must default to OFF and
# -DBUILD_TESTING=ON must stop the configuration with a message naming the
# Debian packages.
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DCXX=...
#               -DGENERATOR=... [-DCONFIG=...] -P subdirectory_test.cmake
cmake_minimum_required(VERSION 3.16)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

if(NOT CONFIG)
  set(CONFIG Release)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(common -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DROBUSTFIT_BUILD_MEX=OFF)

run("configure the consumer with the checkout as a subproject" ${CMAKE_COMMAND}
    -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -DROBUSTFIT_SOURCE_DIR=${SOURCE_DIR} ${common})
run("build it" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer --config ${CONFIG} --parallel 2)
find_program(consumer consumer PATHS ${WORK_DIR}/consumer ${WORK_DIR}/consumer/${CONFIG}
             NO_DEFAULT_PATH)
run("run the consumer" ${consumer})
message(STATUS "${output}")

run("configure the checkout without GoogleTest" ${CMAKE_COMMAND} -S ${SOURCE_DIR}
    -B ${WORK_DIR}/alone ${common})
file(STRINGS ${WORK_DIR}/alone/CMakeCache.txt testing REGEX "^BUILD_TESTING:")
if(NOT testing STREQUAL "BUILD_TESTING:BOOL=OFF")
  message(FATAL_ERROR "without GoogleTest BUILD_TESTING is not OFF: ${testing}")
endif()
if(EXISTS ${WORK_DIR}/alone/tests)
  message(FATAL_ERROR "without GoogleTest the tests are configured")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/asked ${common}
                        -DBUILD_TESTING=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \t\n]+" " " words "${out}")
if(status EQUAL 0 OR NOT words MATCHES "GoogleTest was not found" OR
   NOT words MATCHES "googletest libgtest-dev")
  message(FATAL_ERROR "-DBUILD_TESTING=ON without GoogleTest did not stop with the packages "
                      "to install (${status}):\n${out}")
endif()
message(STATUS "-DBUILD_TESTING=ON without GoogleTest stops the configuration: ok")
file(REMOVE_RECURSE ${WORK_DIR})
