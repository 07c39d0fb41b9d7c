# ROBUSTFIT_OCTAVE_TEST_ENV: the environment of the Octave tests. OpenBLAS
# runs on one thread.
#
# In a sanitized build (ROBUSTFIT_SANITIZE) octave-cli, which is not built
# with the sanitizers, gets the compiler's ASan and UBSan runtimes in
# LD_PRELOAD: the sanitized plug-ins load only when the runtimes come first.
# Octave's own allocations then go through ASan as well, so leak checking is
# off, and any report ends Octave with a failure status. The variable is
# empty when the runtimes are not found; the Octave tests are then left out.
# (The unit tests need no settings: ASan stops at its first report, and UBSan
# does too, as everything is built with -fno-sanitize-recover=all.)
# Shadow memory needs terabytes of address space: do not run a sanitized
# build under a `ulimit -v`.
set(ROBUSTFIT_OCTAVE_TEST_ENV OPENBLAS_NUM_THREADS=1)
# The tests that depend on LAPACK's integer width read it from here.
if(ROBUSTFIT_LAPACK_ILP64)
  list(APPEND ROBUSTFIT_OCTAVE_TEST_ENV ROBUSTFIT_LAPACK_ILP64=1)
endif()
if(NOT ROBUSTFIT_SANITIZE)
  return()
endif()

set(_preload)
foreach(runtime libasan.so libubsan.so)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _status)
  # A name the compiler does not know is echoed back bare.
  if(NOT _status EQUAL 0 OR NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(WARNING "${runtime} of ${CMAKE_CXX_COMPILER} not found: "
                    "the sanitized build runs no Octave tests")
    set(ROBUSTFIT_OCTAVE_TEST_ENV)
    return()
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  list(APPEND _preload "${_path}")
endforeach()
list(JOIN _preload ":" _preload)
list(APPEND ROBUSTFIT_OCTAVE_TEST_ENV "LD_PRELOAD=${_preload}"
     "ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=0"
     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
