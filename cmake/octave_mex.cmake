# MEX plug-ins for GNU Octave: include flags and libraries come from
# mkoctfile; plug-ins take Octave's ".mex" extension and land in mex/.
# ROBUSTFIT_MEX_INTERLEAVED builds them with the interleaved-complex API, as
# `mex -R2018a` does (off: the separate-complex API, the default of `mex`).
option(ROBUSTFIT_MEX_INTERLEAVED "Plug-ins with the interleaved-complex MEX API (mex -R2018a)" OFF)
find_program(MKOCTFILE_EXECUTABLE mkoctfile)
find_program(OCTAVE_CLI_EXECUTABLE octave-cli)
if(NOT MKOCTFILE_EXECUTABLE)
  message(STATUS "mkoctfile not found: the MEX plug-ins are not built")
  set(ROBUSTFIT_HAVE_MEX OFF)
  return()
endif()
set(ROBUSTFIT_HAVE_MEX ON)

execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p INCFLAGS
                OUTPUT_VARIABLE _oct_incflags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTLIBDIR
                OUTPUT_VARIABLE _oct_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTAVE_LIBS
                OUTPUT_VARIABLE _oct_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(_oct_incflags UNIX_COMMAND "${_oct_incflags}")
separate_arguments(_oct_libs UNIX_COMMAND "${_oct_libs}")
set(OCTAVE_MEX_INCLUDES)
foreach(flag IN LISTS _oct_incflags)
  string(REGEX REPLACE "^-I" "" dir "${flag}")
  list(APPEND OCTAVE_MEX_INCLUDES "${dir}")
endforeach()

set(ROBUSTFIT_MEX_DIR "${PROJECT_BINARY_DIR}/mex")

add_library(robustfit_mex_args STATIC common/mex_args.cpp)
target_include_directories(robustfit_mex_args PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(robustfit_mex_args SYSTEM PUBLIC ${OCTAVE_MEX_INCLUDES})
target_link_libraries(robustfit_mex_args PUBLIC robustfit_core)
robustfit_set_warnings(robustfit_mex_args)

# mkoctfile -R2018a defines MX_HAS_INTERLEAVED_COMPLEX=1 for every source and
# links in a definition of __mx_has_interleaved_complex__, by which Octave
# knows to hand the plug-in interleaved arrays; the same here.
set(ROBUSTFIT_MEX_API_SOURCES)
if(ROBUSTFIT_MEX_INTERLEAVED)
  target_compile_definitions(robustfit_mex_args PUBLIC MX_HAS_INTERLEAVED_COMPLEX=1)
  set(ROBUSTFIT_MEX_API_SOURCES ${PROJECT_BINARY_DIR}/mex_interleaved_api.cpp)
  file(WRITE ${ROBUSTFIT_MEX_API_SOURCES}.in
       "// Marks a plug-in built with the interleaved-complex API for Octave's loader.\n"
       "extern \"C\" const int __mx_has_interleaved_complex__ = 1;\n")
  configure_file(${ROBUSTFIT_MEX_API_SOURCES}.in ${ROBUSTFIT_MEX_API_SOURCES} COPYONLY)
endif()

function(robustfit_add_mex name source)
  add_library(${name} MODULE ${source} ${ROBUSTFIT_MEX_API_SOURCES})
  target_link_libraries(${name} PRIVATE robustfit_mex_args robustfit_core
                        -L${_oct_libdir} ${_oct_libs})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY "${ROBUSTFIT_MEX_DIR}")
  robustfit_set_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ROBUSTFIT_MEX_TARGETS ${name})
endfunction()

robustfit_add_mex(inlierRatio_mex ratio/inlierRatio_mex.cpp)
robustfit_add_mex(bandFromRatio_mex fraction/bandFromRatio_mex.cpp)
robustfit_add_mex(separateInliers_mex separate/separateInliers_mex.cpp)
robustfit_add_mex(robustFit_mex fit/robustFit_mex.cpp)
robustfit_add_mex(robustEstimate_mex toolbox/robustEstimate_mex.cpp)

# The estimator functions (and their private helpers) sit beside the
# plug-ins, so that one folder on the path holds the whole toolbox.
file(GLOB ROBUSTFIT_TOOLBOX_FILES CONFIGURE_DEPENDS
  RELATIVE ${PROJECT_SOURCE_DIR}/toolbox ${PROJECT_SOURCE_DIR}/toolbox/*.m
  ${PROJECT_SOURCE_DIR}/toolbox/private/*.m)
# The build script builds from the checkout around toolbox/, not from here.
list(REMOVE_ITEM ROBUSTFIT_TOOLBOX_FILES build_robustfit.m)
set(ROBUSTFIT_TOOLBOX_COPIES)
foreach(file IN LISTS ROBUSTFIT_TOOLBOX_FILES)
  add_custom_command(OUTPUT ${ROBUSTFIT_MEX_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/toolbox/${file}
            ${ROBUSTFIT_MEX_DIR}/${file}
    DEPENDS ${PROJECT_SOURCE_DIR}/toolbox/${file})
  list(APPEND ROBUSTFIT_TOOLBOX_COPIES ${ROBUSTFIT_MEX_DIR}/${file})
endforeach()
add_custom_target(robustfit_toolbox ALL DEPENDS ${ROBUSTFIT_TOOLBOX_COPIES})
