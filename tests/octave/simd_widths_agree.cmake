# cmake -DOCTAVE=<octave-cli> -DMEX_DIR=<dir> -DSCRIPT_DIR=<tests/octave>
#       -DWORK_FILE=<file> -P simd_widths_agree.cmake
# Runs simd_outputs.m with the plug-ins in MEX_DIR and ROBUSTFIT_SIMD=scalar,
# saves the outputs in WORK_FILE, then runs it once per other target and
# fails unless every output is the same to the last bit. A target the
# processor lacks falls back to the widest one it has, which is compared
# again; the message names the target skipped and the feature missing
# (read from /proc/cpuinfo where there is one).
set(octave ${OCTAVE} --no-gui --norc --quiet --no-history --path ${MEX_DIR} --path ${SCRIPT_DIR})
file(REMOVE ${WORK_FILE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ROBUSTFIT_SIMD=scalar ${octave}
                        --eval "results = simd_outputs(); save('-binary', '${WORK_FILE}', 'results');"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the calls failed with the scalar target")
endif()
set(flags "")
if(EXISTS /proc/cpuinfo)
  file(STRINGS /proc/cpuinfo flags REGEX "^flags" LIMIT_COUNT 1)
endif()
set(features_avx2 avx2)
set(features_avx512 avx512f avx512dq avx512bw avx512vl)
foreach(target sse2 avx2 avx512)
  set(lacking "")
  if(flags)
    foreach(feature IN LISTS features_${target})
      if(NOT flags MATCHES "[ \t]${feature}( |$)")
        list(APPEND lacking ${feature})
      endif()
    endforeach()
  endif()
  if(lacking)
    list(JOIN lacking ", " lacking)
    message(STATUS "${target} skipped: this processor lacks ${lacking}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ROBUSTFIT_SIMD=${target} ${octave}
                          --eval "reference = load('${WORK_FILE}'); simd_outputs(reference.results); printf('%s: every output as with the scalar target\\n', '${target}');"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the outputs with ROBUSTFIT_SIMD=${target} differ from the scalar "
                        "target's (or the calls failed)")
  endif()
endforeach()
