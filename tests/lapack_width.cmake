# Tests of the LAPACK the plug-ins link (included from tests/CMakeLists.txt).
#
#   lapack.plugin_symbols     for a tree that links renamed private copies
#                             (ROBUSTFIT_PRIVATE_LAPACK, ROBUSTFIT_LAPACK_ILP64):
#                             every plug-in calls dgesvd by its suffixed name,
#                             and its dynamic symbol table has no LAPACK or
#                             BLAS symbol without the suffix (dgesvd_, dgemm_,
#                             __la_xisnan_MOD_disnan), which the host's own
#                             LAPACK would supply instead.
#   octave.lapack_widths_agree  for an ILP64 tree with ROBUSTFIT_COMPARE_MEX_DIR, the plug-ins
#                             of a 32-bit build: tests/octave/lapack_width_outputs.m
#                             gives bit-identical outputs with those and with
#                             this tree's. Both runs get the LD_LIBRARY_PATH
#                             ROBUSTFIT_COMPARE_LIBRARY_PATH, by default the
#                             reference LAPACK and BLAS (Debian's alternatives
#                             in lapack/ and blas/), so that the 32-bit
#                             plug-ins, Octave and the data it makes use the
#                             same implementation as the ILP64 copy this tree
#                             links (made from the reference liblapack64 and
#                             libblas64); other BLAS kernels round differently.
set(ROBUSTFIT_COMPARE_MEX_DIR "" CACHE PATH
    "Plug-ins of a 32-bit build to compare this ILP64 build's outputs with, bit for bit")
set(ROBUSTFIT_COMPARE_LIBRARY_PATH
    "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lapack:/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas"
    CACHE STRING "LD_LIBRARY_PATH of the comparison runs: the LAPACK and BLAS both builds use")
if(NOT ROBUSTFIT_HAVE_MEX)
  return()
endif()

if(ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES AND NOT ROBUSTFIT_LAPACK_SYMBOL_SUFFIX STREQUAL "_"
   AND CMAKE_NM)
  get_property(_plugins GLOBAL PROPERTY ROBUSTFIT_MEX_TARGETS)
  set(_files)
  foreach(plugin IN LISTS _plugins)
    list(APPEND _files $<TARGET_FILE:${plugin}>)
  endforeach()
  list(JOIN _files "|" _files)
  add_test(NAME lapack.plugin_symbols
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
                   -DSUFFIX=${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX} "-DFILES=${_files}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/check_lapack_symbols.cmake)
  set_tests_properties(lapack.plugin_symbols PROPERTIES LABELS lapack)
endif()

if(ROBUSTFIT_LAPACK_ILP64 AND ROBUSTFIT_COMPARE_MEX_DIR AND OCTAVE_CLI_EXECUTABLE)
  add_test(NAME octave.lapack_widths_agree
           COMMAND ${CMAKE_COMMAND} -DOCTAVE=${OCTAVE_CLI_EXECUTABLE}
                   -DREFERENCE_MEX_DIR=${ROBUSTFIT_COMPARE_MEX_DIR}
                   -DMEX_DIR=${ROBUSTFIT_MEX_DIR}
                   -DSCRIPT_DIR=${CMAKE_CURRENT_SOURCE_DIR}/octave
                   -DWORK_FILE=${CMAKE_CURRENT_BINARY_DIR}/lapack_width_reference.bin
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/octave/lapack_widths_agree.cmake)
  set_tests_properties(octave.lapack_widths_agree PROPERTIES LABELS octave TIMEOUT 300
    ENVIRONMENT "LD_LIBRARY_PATH=${ROBUSTFIT_COMPARE_LIBRARY_PATH};OPENBLAS_NUM_THREADS=1")
endif()
