# `cmake --install` of the core for C++ users: the public header with every
# header it includes (transitively) under include/robustfit/, the static
# library as robustfit::core with the LAPACK and BLAS it links as its link
# interface, a CMake package configuration (find_package(robustfit)) and a
# pkg-config file. The installed files find one another relative to the
# prefix, so `--prefix` may be given at install time.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers that include/robustfit/robustfit.h needs: its quoted includes
# and theirs, looked up as the compiler does (beside the including header,
# then from the top of the checkout and from include/). Each is installed at
# include/robustfit/<path from the top of the checkout>, robustfit.h itself
# at include/robustfit/robustfit.h; with include/ and include/robustfit/ as
# include directories every include then resolves.
function(robustfit_public_headers out)
  set(pending include/robustfit/robustfit.h)
  set(found)
  while(pending)
    list(GET pending 0 header)
    list(REMOVE_AT pending 0)
    if(header IN_LIST found)
      continue()
    endif()
    list(APPEND found ${header})
    get_filename_component(folder ${header} DIRECTORY)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      set(resolved)
      foreach(candidate ${folder}/${name} ${name} include/${name})
        if(EXISTS ${PROJECT_SOURCE_DIR}/${candidate})
          file(RELATIVE_PATH resolved ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${candidate})
          break()
        endif()
      endforeach()
      if(resolved)
        list(APPEND pending ${resolved})
      else()
        message(WARNING "${header} includes \"${name}\", which is not in the checkout: "
                        "the installed headers lack it")
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

robustfit_public_headers(ROBUSTFIT_PUBLIC_HEADERS)
# A header that starts including another one reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ROBUSTFIT_PUBLIC_HEADERS})
foreach(header IN LISTS ROBUSTFIT_PUBLIC_HEADERS)
  string(REGEX REPLACE "^include/robustfit/" "" installed ${header})
  get_filename_component(folder ${installed} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/robustfit/${folder})
endforeach()

target_include_directories(robustfit_core PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/robustfit>)
# The headers need C++17, so a program that includes them is built with it.
target_compile_features(robustfit_core PUBLIC cxx_std_17)
set_target_properties(robustfit_core PROPERTIES EXPORT_NAME core)
install(TARGETS robustfit_core EXPORT robustfitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES)
  install(FILES ${ROBUSTFIT_LAPACK_PRIVATE_ARCHIVES} DESTINATION ${CMAKE_INSTALL_LIBDIR}/robustfit)
endif()

set(ROBUSTFIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/robustfit)
install(EXPORT robustfitTargets NAMESPACE robustfit:: DESTINATION ${ROBUSTFIT_CMAKE_DIR})
configure_package_config_file(cmake/robustfitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/robustfitConfig.cmake INSTALL_DESTINATION ${ROBUSTFIT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/robustfitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/robustfitConfig.cmake
              ${PROJECT_BINARY_DIR}/robustfitConfigVersion.cmake
        DESTINATION ${ROBUSTFIT_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder; the
# libraries the core links (LAPACK and BLAS) become -L/-l flags where they
# are library files or bare names.
file(RELATIVE_PATH ROBUSTFIT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ROBUSTFIT_PC_TO_PREFIX "${ROBUSTFIT_PC_TO_PREFIX}")
get_target_property(ROBUSTFIT_CORE_LINKS robustfit_core INTERFACE_LINK_LIBRARIES)
set(ROBUSTFIT_PC_LAPACK)
foreach(library IN LISTS ROBUSTFIT_CORE_LINKS)
  if(library STREQUAL "Threads::Threads")
    if(CMAKE_THREAD_LIBS_INIT)
      string(APPEND ROBUSTFIT_PC_LAPACK " ${CMAKE_THREAD_LIBS_INIT}")
    endif()
  elseif(library MATCHES "^(.*)/lib([^/]+)\\.(so|a|dylib)(\\.[0-9.]+)?$")
    if(NOT CMAKE_MATCH_1 IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
      string(APPEND ROBUSTFIT_PC_LAPACK " -L${CMAKE_MATCH_1}")
    endif()
    string(APPEND ROBUSTFIT_PC_LAPACK " -l${CMAKE_MATCH_2}")
  elseif(library MATCHES "^[A-Za-z0-9_+.]+$")
    string(APPEND ROBUSTFIT_PC_LAPACK " -l${library}")
  elseif(library MATCHES "^[$]<BUILD_INTERFACE:")
    # A private archive: its installed copy follows as an INSTALL_INTERFACE item.
  elseif(library MATCHES "^[$]<INSTALL_INTERFACE:[$]<INSTALL_PREFIX>/(.*)>$")
    string(APPEND ROBUSTFIT_PC_LAPACK " \${prefix}/${CMAKE_MATCH_1}")
  elseif(library MATCHES "[$]<")
    message(WARNING "robustfit.pc leaves out the link item ${library}")
  else()
    string(APPEND ROBUSTFIT_PC_LAPACK " ${library}")
  endif()
endforeach()
configure_file(cmake/robustfit.pc.in ${PROJECT_BINARY_DIR}/robustfit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/robustfit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
