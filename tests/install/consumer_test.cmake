# Installs the build tree BUILD_DIR with `cmake --install --prefix` into
# WORK_DIR/prefix, checks what is installed, then configures, builds and runs
# the consumer project (CONSUMER_DIR) against it with find_package, and
# builds and runs it once more with the flags pkg-config gives.
# Run as: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=...
#               -DCXX=... -DGENERATOR=... [-DCONFIG=...] [-DPKG_CONFIG=...]
#               -P consumer_test.cmake
cmake_minimum_required(VERSION 3.16)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

if(NOT CONFIG)
  set(CONFIG Release)
endif()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# The headers installed are the public ones, include/robustfit/*.h, alone.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
file(GLOB public RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/robustfit/*.h)
list(SORT headers)
list(SORT public)
if(NOT "robustfit/robustfit.h" IN_LIST headers OR NOT headers STREQUAL public)
  message(FATAL_ERROR "installed headers ${headers}, not the public ones ${public}")
endif()
# Nothing installed points back into the checkout or the build tree.
file(GLOB_RECURSE configs ${prefix}/*.cmake ${prefix}/*.pc)
foreach(file IN LISTS configs)
  file(READ ${file} text)
  foreach(tree ${BUILD_DIR} ${SOURCE_DIR})
    string(FIND "${text}" "${tree}/" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} refers to ${tree}")
    endif()
  endforeach()
endforeach()

run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
    -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${prefix})
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --config ${CONFIG})
find_program(consumer consumer PATHS ${WORK_DIR}/build ${WORK_DIR}/build/${CONFIG} NO_DEFAULT_PATH)
run("run the consumer" ${consumer})
message(STATUS "${output}")

if(PKG_CONFIG)
  file(GLOB_RECURSE pc_files ${prefix}/*/robustfit.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run("pkg-config" ${PKG_CONFIG} --cflags --libs robustfit)
  separate_arguments(flags UNIX_COMMAND "${output}")
  run("build the consumer with pkg-config's flags" ${CXX} -std=c++17 ${CONSUMER_DIR}/main.cpp
      ${flags} -o ${WORK_DIR}/consumer-pkg-config)
  run("run it" ${WORK_DIR}/consumer-pkg-config)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
