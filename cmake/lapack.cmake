# The LAPACK and BLAS the core calls, with the integer width and symbol names
# common/lapack.h declares them with. Options:
#
#   ROBUSTFIT_LAPACK_ILP64          OFF: 32-bit integers, the system LAPACK
#                                   (find_package(LAPACK)). ON: 64-bit integers.
#   ROBUSTFIT_LAPACK_SYMBOL_SUFFIX  appended to each routine's base name:
#                                   "_" (dgesvd_), "_64_" (dgesvd_64_), or empty.
#   ROBUSTFIT_LAPACK_LIBRARIES      the libraries to link, a ;-list; when empty
#                                   they are looked for as described below.
#
# With ROBUSTFIT_LAPACK_ILP64 and no libraries given, liblapack64/libblas64
# (or libopenblas64) are used when they define the suffixed names. Debian 12's
# ILP64 builds (liblapack64-dev, libblas64-dev, libopenblas64-dev) export the
# plain names dgesvd_ and so on, the same as the 32-bit LAPACK that Octave
# itself loads, and a plug-in's calls would bind to Octave's copy. For a
# suffix other than "_" this file then makes suffixed copies of Debian's
# static ILP64 archives (liblapack64_pic.a, libblas64.a) in the build tree,
# every Fortran symbol they define renamed (dgesvd_ -> dgesvd_64_), and
# links those: no symbol of the plug-ins can then reach a 32-bit LAPACK.
#
# With 32-bit integers and no libraries given, ROBUSTFIT_PRIVATE_LAPACK (on
# by default) links the same kind of renamed copies of Debian's static
# reference LAPACK and BLAS (liblapack_pic.a, blas/libblas.a), under the
# suffix _robustfit_, in place of the system LAPACK: the plug-ins then never
# call the host's LAPACK, whose allocator may wait for ever when its
# per-thread buffers cannot be mapped (Debian's OpenBLAS under an
# address-space limit), and their results do not depend on which LAPACK the
# host has. Without those archives the system LAPACK is linked as before.
#
# Sets ROBUSTFIT_LAPACK_LINK_LIBRARIES, ROBUSTFIT_LAPACK_DEFINITIONS, the
# compile definitions every target that includes common/lapack.h must share,
# and ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES, the renamed copies linked (if any).

option(ROBUSTFIT_LAPACK_ILP64 "LAPACK takes 64-bit integers (off: 32-bit int)" OFF)
set(ROBUSTFIT_LAPACK_SYMBOL_SUFFIX "_" CACHE STRING
    "Text appended to a LAPACK routine's base name to form its symbol (dgesvd + _ = dgesvd_)")
set(ROBUSTFIT_LAPACK_LIBRARIES "" CACHE STRING
    "LAPACK and BLAS libraries to link, a ;-list (empty: looked for)")
option(ROBUSTFIT_PRIVATE_LAPACK
       "With 32-bit integers, link renamed copies of the static reference LAPACK and BLAS" ON)

# True in `out` when `libraries` define the C symbol `symbol`.
function(_robustfit_lapack_defines out symbol libraries)
  include(CheckFunctionExists)
  set(CMAKE_REQUIRED_LIBRARIES ${libraries})
  set(CMAKE_REQUIRED_QUIET ON)
  string(MAKE_C_IDENTIFIER "ROBUSTFIT_HAVE_${symbol}_${libraries}" cache_name)
  check_function_exists(${symbol} ${cache_name})
  set(${out} ${${cache_name}} PARENT_SCOPE)
endfunction()

# Copies of the archives `archives` in `directory` with every Fortran symbol
# they define renamed, references between them following: a routine `name_`
# to `name` + ROBUSTFIT_LAPACK_SYMBOL_SUFFIX, a module procedure
# (`__module_MOD_name`, such as LAPACK's __la_xisnan_MOD_disnan) to its name
# + the suffix. Their paths in `out`.
function(_robustfit_suffixed_archives out directory)
  set(renames)
  foreach(archive IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only -P ${archive}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CMAKE_NM} could not list ${archive}")
    endif()
    string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_]+ [A-Za-z]" found "${listing}")
    foreach(entry IN LISTS found)
      string(REGEX REPLACE "^\n?([A-Za-z0-9_]+) .*$" "\\1" name "${entry}")
      if(name MATCHES "^__[A-Za-z0-9_]+_MOD_[A-Za-z0-9_]+$")
        list(APPEND renames "${name} ${name}${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX}")
      elseif(name MATCHES "^([A-Za-z0-9_]+)_$")
        list(APPEND renames "${name} ${CMAKE_MATCH_1}${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX}")
      endif()
    endforeach()
  endforeach()
  # A symbol both archives define (xerbla_) is renamed once.
  list(REMOVE_DUPLICATES renames)
  list(JOIN renames "\n" map)
  set(map_file ${directory}/renamed-symbols.txt)
  set(stale TRUE)
  if(EXISTS ${map_file})
    file(READ ${map_file} old_map)
    if(old_map STREQUAL "${map}\n")
      set(stale FALSE)
    endif()
  endif()
  file(MAKE_DIRECTORY ${directory})
  if(stale)
    file(WRITE ${map_file} "${map}\n")
  endif()
  set(copies)
  foreach(archive IN LISTS ARGN)
    get_filename_component(name ${archive} NAME)
    set(copy ${directory}/${name})
    list(APPEND copies ${copy})
    if(NOT stale AND EXISTS ${copy} AND NOT ${archive} IS_NEWER_THAN ${copy})
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${map_file}
                            ${archive} ${copy}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CMAKE_OBJCOPY} could not rename the symbols of ${archive}")
    endif()
  endforeach()
  set(${out} ${copies} PARENT_SCOPE)
endfunction()

set(ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES)
if(NOT ROBUSTFIT_LAPACK_ILP64 AND NOT ROBUSTFIT_LAPACK_LIBRARIES AND ROBUSTFIT_PRIVATE_LAPACK
   AND ROBUSTFIT_LAPACK_SYMBOL_SUFFIX STREQUAL "_")
  set(_lib_dir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  find_file(ROBUSTFIT_REFERENCE_LAPACK_ARCHIVE NAMES liblapack_pic.a liblapack.a
            PATHS ${_lib_dir} ${_lib_dir}/lapack NO_DEFAULT_PATH)
  find_file(ROBUSTFIT_REFERENCE_BLAS_ARCHIVE NAMES libblas.a PATHS ${_lib_dir}/blas
            NO_DEFAULT_PATH)
  find_library(ROBUSTFIT_GFORTRAN_LIBRARY NAMES gfortran libgfortran.so.5)
  if(ROBUSTFIT_REFERENCE_LAPACK_ARCHIVE AND ROBUSTFIT_REFERENCE_BLAS_ARCHIVE AND
     ROBUSTFIT_GFORTRAN_LIBRARY AND CMAKE_NM AND CMAKE_OBJCOPY)
    # A normal variable: it shadows the cache entry for this directory and
    # those below it.
    set(ROBUSTFIT_LAPACK_SYMBOL_SUFFIX _robustfit_)
    _robustfit_suffixed_archives(ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES
                                 ${PROJECT_BINARY_DIR}/lapack-private
                                 ${ROBUSTFIT_REFERENCE_LAPACK_ARCHIVE}
                                 ${ROBUSTFIT_REFERENCE_BLAS_ARCHIVE})
    # Builds that link the system LAPACK (the build script, the Octave
    # package) give the same bits when run on the reference libraries
    # the copies are made from: the tests that compare with them do so.
    set(ROBUSTFIT_REFERENCE_LIBRARY_PATH "${_lib_dir}/lapack:${_lib_dir}/blas")
    message(STATUS "LAPACK: private copies of ${ROBUSTFIT_REFERENCE_LAPACK_ARCHIVE} and "
                   "${ROBUSTFIT_REFERENCE_BLAS_ARCHIVE}, symbols suffixed _robustfit_")
  else()
    message(STATUS "LAPACK: no static reference LAPACK and BLAS (Debian: liblapack-dev, "
                   "libblas-dev) to copy; the system LAPACK is linked")
  endif()
endif()

set(ROBUSTFIT_LAPACK_DEFINITIONS "ROBUSTFIT_LAPACK_SYMBOL_SUFFIX=${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX}")
if(ROBUSTFIT_LAPACK_ILP64)
  list(APPEND ROBUSTFIT_LAPACK_DEFINITIONS ROBUSTFIT_LAPACK_ILP64)
endif()

set(_dgesvd "dgesvd${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX}")
if(ROBUSTFIT_LAPACK_LIBRARIES)
  set(ROBUSTFIT_LAPACK_LINK_LIBRARIES ${ROBUSTFIT_LAPACK_LIBRARIES})
elseif(ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES)
  set(ROBUSTFIT_LAPACK_LINK_LIBRARIES ${ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES}
      ${ROBUSTFIT_GFORTRAN_LIBRARY} m)
elseif(NOT ROBUSTFIT_LAPACK_ILP64)
  find_package(LAPACK REQUIRED)
  set(ROBUSTFIT_LAPACK_LINK_LIBRARIES ${LAPACK_LIBRARIES})
else()
  set(ROBUSTFIT_LAPACK_LINK_LIBRARIES)
  find_library(ROBUSTFIT_LAPACK64_LIBRARY NAMES lapack64 openblas64)
  find_library(ROBUSTFIT_BLAS64_LIBRARY NAMES blas64 openblas64)
  if(ROBUSTFIT_LAPACK64_LIBRARY AND ROBUSTFIT_BLAS64_LIBRARY)
    _robustfit_lapack_defines(_shared_ok ${_dgesvd}
                              "${ROBUSTFIT_LAPACK64_LIBRARY};${ROBUSTFIT_BLAS64_LIBRARY}")
    if(_shared_ok)
      set(ROBUSTFIT_LAPACK_LINK_LIBRARIES ${ROBUSTFIT_LAPACK64_LIBRARY} ${ROBUSTFIT_BLAS64_LIBRARY})
    endif()
  endif()
  if(NOT ROBUSTFIT_LAPACK_LINK_LIBRARIES AND NOT ROBUSTFIT_LAPACK_SYMBOL_SUFFIX STREQUAL "_")
    set(_lib_dir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    find_library(ROBUSTFIT_LAPACK64_ARCHIVE NAMES liblapack64_pic.a liblapack64.a
                 HINTS ${_lib_dir} ${_lib_dir}/lapack64)
    find_library(ROBUSTFIT_BLAS64_ARCHIVE NAMES libblas64.a HINTS ${_lib_dir}/blas64)
    find_library(ROBUSTFIT_GFORTRAN_LIBRARY NAMES gfortran libgfortran.so.5)
    if(ROBUSTFIT_LAPACK64_ARCHIVE AND ROBUSTFIT_BLAS64_ARCHIVE AND ROBUSTFIT_GFORTRAN_LIBRARY
       AND CMAKE_NM AND CMAKE_OBJCOPY)
      _robustfit_suffixed_archives(_copies ${PROJECT_BINARY_DIR}/lapack64${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX}
                                   ${ROBUSTFIT_LAPACK64_ARCHIVE} ${ROBUSTFIT_BLAS64_ARCHIVE})
      set(ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES ${_copies})
      message(STATUS "ILP64 LAPACK: the symbols of ${ROBUSTFIT_LAPACK64_ARCHIVE} and "
                     "${ROBUSTFIT_BLAS64_ARCHIVE} renamed to the suffix "
                     "${ROBUSTFIT_LAPACK_SYMBOL_SUFFIX}, in ${_copies}")
      set(ROBUSTFIT_LAPACK_LINK_LIBRARIES ${_copies} ${ROBUSTFIT_GFORTRAN_LIBRARY} m)
    endif()
  endif()
  if(NOT ROBUSTFIT_LAPACK_LINK_LIBRARIES)
    message(FATAL_ERROR
      "No ILP64 LAPACK defining ${_dgesvd} was found. Install liblapack64-dev and "
      "libblas64-dev (Debian), or give the libraries in ROBUSTFIT_LAPACK_LIBRARIES and their "
      "symbol suffix in ROBUSTFIT_LAPACK_SYMBOL_SUFFIX.")
  endif()
endif()

_robustfit_lapack_defines(_linked ${_dgesvd} "${ROBUSTFIT_LAPACK_LINK_LIBRARIES}")
if(NOT _linked)
  message(FATAL_ERROR "${ROBUSTFIT_LAPACK_LINK_LIBRARIES} do not define ${_dgesvd}: set "
                      "ROBUSTFIT_LAPACK_SYMBOL_SUFFIX to the suffix of their symbols.")
endif()
# Inside Octave, whose own LAPACK takes 32-bit integers under the plain
# names, the plug-ins' calls to an ILP64 LAPACK with those names bind to
# Octave's copy and give wrong results. Libraries given by hand are taken as
# they are (an Octave built with an ILP64 LAPACK, say).
if(ROBUSTFIT_LAPACK_ILP64 AND ROBUSTFIT_BUILD_MEX AND NOT ROBUSTFIT_LAPACK_LIBRARIES AND
   (ROBUSTFIT_LAPACK_SYMBOL_SUFFIX STREQUAL "_" OR ROBUSTFIT_LAPACK_SYMBOL_SUFFIX STREQUAL ""))
  message(FATAL_ERROR
    "ILP64 LAPACK with the plain names ${_dgesvd}: inside Octave the plug-ins' calls would bind "
    "to Octave's own LAPACK, which exports the same names with 32-bit integers. Use "
    "-DROBUSTFIT_LAPACK_SYMBOL_SUFFIX=_64_ (suffixed symbols), or -DROBUSTFIT_BUILD_MEX=OFF "
    "for the core alone.")
endif()
if(ROBUSTFIT_LAPACK_ILP64)
  set(_width 64)
else()
  set(_width 32)
endif()
message(STATUS "LAPACK: ${ROBUSTFIT_LAPACK_LINK_LIBRARIES} (${_dgesvd}, ${_width}-bit integers)")
