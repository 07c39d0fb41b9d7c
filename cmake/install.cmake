# `cmake --install` of the core for C++ users: the public headers
# (include/robustfit/*.h, which include only one another and standard
# headers) under include/robustfit/, the static library as robustfit::core
# with the LAPACK and BLAS it links as its link interface, a CMake package
# configuration (find_package(robustfit)) and a pkg-config file. The
# installed files find one another relative to the prefix, so `--prefix` may
# be given at install time.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(GLOB ROBUSTFIT_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/robustfit/*.h)
install(FILES ${ROBUSTFIT_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/robustfit)

target_include_directories(robustfit_core PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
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
