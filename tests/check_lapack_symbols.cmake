# cmake -DNM=<nm> -DSUFFIX=<suffix> -DFILES=<a|b|...> -P check_lapack_symbols.cmake
# Fails unless each file's dynamic symbols include dgesvd with the suffix
# and no Fortran symbol without it, defined or not: neither a routine
# with the plain name (a lowercase name ending in one "_", such as dgesvd_ or
# dgemm_) nor a module procedure (__la_xisnan_MOD_disnan). Inside Octave such
# a name binds to Octave's own LAPACK and BLAS, which take 32-bit integers.
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND ${NM} -D ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${file} failed")
  endif()
  if(NOT listing MATCHES "[ \n]dgesvd${SUFFIX}\n")
    message(FATAL_ERROR "${file} has no symbol dgesvd${SUFFIX}")
  endif()
  string(REGEX MATCHALL "[ \n][a-z][a-z0-9]*_\n" plain "${listing}")
  string(REGEX MATCHALL "[ \n]__[a-z0-9_]+_MOD_[a-z0-9_]+\n" modules "${listing}")
  foreach(name IN LISTS modules)
    if(NOT name MATCHES "${SUFFIX}\n$")
      list(APPEND plain ${name})
    endif()
  endforeach()
  if(plain)
    string(REGEX REPLACE "[ \n]" "" plain "${plain}")
    list(JOIN plain ", " plain)
    message(FATAL_ERROR "${file} has Fortran symbols without the suffix: ${plain}")
  endif()
  message(STATUS "${file}: dgesvd${SUFFIX}; no Fortran symbol without the suffix")
endforeach()
