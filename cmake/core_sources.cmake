# Reads core_sources.txt, the one list of the core's sources (see its header
# for the format). Shared by the build (CMakeLists.txt) and by the test that
# checks the list against the source folders (tests/core_sources_check.cmake).

# The paths listed in `list_file`, in their order, into `out`: one path a
# line, surrounding blanks dropped, blank lines and lines starting with #
# skipped.
function(robustfit_read_core_sources out list_file)
  file(STRINGS ${list_file} lines)
  set(sources)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND sources "${line}")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
