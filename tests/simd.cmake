# Tests of the vector targets (common/simd.h):
#   unit.simd_environment      the target ROBUSTFIT_SIMD names is the one used;
#   simd.baseline_code         outside the AVX2 and AVX-512 versions of the
#                              passes, the core and the plug-ins use x86-64
#                              baseline instructions only, so they load and
#                              run on any x86-64;
#   octave.simd_widths_agree   the plug-ins' outputs at every target are those
#                              of the scalar code, to the last bit.
add_test(NAME unit.simd_environment
         COMMAND simd_passes_test --gtest_filter=SimdTarget.EnvironmentNamesTheWidestTarget)
set_tests_properties(unit.simd_environment PROPERTIES LABELS unit
                     ENVIRONMENT "ROBUSTFIT_SIMD=sse2;OPENBLAS_NUM_THREADS=1")

find_program(ROBUSTFIT_OBJDUMP NAMES objdump)
find_program(ROBUSTFIT_AWK NAMES awk mawk gawk)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND ROBUSTFIT_OBJDUMP AND ROBUSTFIT_AWK)
  set(_files $<TARGET_FILE:robustfit_core>)
  get_property(_plugins GLOBAL PROPERTY ROBUSTFIT_MEX_TARGETS)
  foreach(plugin IN LISTS _plugins)
    list(APPEND _files $<TARGET_FILE:${plugin}>)
  endforeach()
  list(JOIN _files "|" _files)
  add_test(NAME simd.baseline_code
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ROBUSTFIT_OBJDUMP} -DAWK=${ROBUSTFIT_AWK}
                   "-DFILES=${_files}" -P ${CMAKE_CURRENT_SOURCE_DIR}/check_baseline_code.cmake)
  set_tests_properties(simd.baseline_code PROPERTIES LABELS simd)
endif()

if(ROBUSTFIT_HAVE_MEX AND OCTAVE_CLI_EXECUTABLE AND ROBUSTFIT_OCTAVE_TEST_ENV)
  add_test(NAME octave.simd_widths_agree
           COMMAND ${CMAKE_COMMAND} -DOCTAVE=${OCTAVE_CLI_EXECUTABLE}
                   -DMEX_DIR=${ROBUSTFIT_MEX_DIR} -DSCRIPT_DIR=${CMAKE_CURRENT_SOURCE_DIR}/octave
                   -DWORK_FILE=${CMAKE_CURRENT_BINARY_DIR}/simd_reference.bin
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/octave/simd_widths_agree.cmake)
  set_tests_properties(octave.simd_widths_agree PROPERTIES LABELS octave TIMEOUT 300
                       ENVIRONMENT "${ROBUSTFIT_OCTAVE_TEST_ENV}")
endif()
