# cmake -DOCTAVE=<octave-cli> -DREFERENCE_MEX_DIR=<dir> -DMEX_DIR=<dir>
#       -DSCRIPT_DIR=<tests/octave> -DWORK_FILE=<file> -P lapack_widths_agree.cmake
# Runs lapack_width_outputs.m with the plug-ins in REFERENCE_MEX_DIR, saves
# the outputs in WORK_FILE, then runs it with the plug-ins in MEX_DIR and
# fails unless every output is the same to the last bit. The two runs are
# separate processes: the plug-ins of both builds have the same names, and
# each holds its own copy of the core.
set(octave ${OCTAVE} --no-gui --norc --quiet --no-history --path ${SCRIPT_DIR})
file(REMOVE ${WORK_FILE})
execute_process(COMMAND ${octave} --path ${REFERENCE_MEX_DIR}
                        --eval "results = lapack_width_outputs(); save('-binary', '${WORK_FILE}', 'results');"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the calls failed with the plug-ins in ${REFERENCE_MEX_DIR}")
endif()
execute_process(COMMAND ${octave} --path ${MEX_DIR}
                        --eval "reference = load('${WORK_FILE}'); lapack_width_outputs(reference.results); printf('%s and %s: every output identical\\n', '${REFERENCE_MEX_DIR}', '${MEX_DIR}');"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the outputs with the plug-ins in ${MEX_DIR} differ from those in "
                      "${REFERENCE_MEX_DIR} (or the calls failed)")
endif()
