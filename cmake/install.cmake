# Install rules, the CMake package (tulvaConfig.cmake, targets tulva::tulva
# and tulva::static), tulva.pc and the Debian package. Included by the
# top-level CMakeLists.txt when TULVA_INSTALL is on.
include(CMakePackageConfigHelpers)

set(TULVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tulva)

install(TARGETS tulva_shared tulva_static EXPORT tulvaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tulva.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TULVA_BUILD_PROGRAMS)
  install(TARGETS korvel tulva_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/korvel.1 ${PROJECT_SOURCE_DIR}/man/tulva.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/man/tulva.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- CMake package --------------------------------------------------------
install(EXPORT tulvaTargets NAMESPACE tulva:: DESTINATION ${TULVA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tulvaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tulvaConfig.cmake
                              INSTALL_DESTINATION ${TULVA_CMAKE_DIR})
# A book written by one major is read by every build of that major.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tulvaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tulvaConfig.cmake ${PROJECT_BINARY_DIR}/tulvaConfigVersion.cmake
        DESTINATION ${TULVA_CMAKE_DIR})

# ---- pkg-config -----------------------------------------------------------
# The prefix is that of the install itself (cmake --install --prefix P, or
# the package's /usr), so tulva.pc is written when installing, not when
# configuring.
set(TULVA_PC_LIBS_PRIVATE "")
foreach(_lib IN LISTS TULVA_CXX_RUNTIME)
  string(APPEND TULVA_PC_LIBS_PRIVATE " -l${_lib}")
endforeach()
string(STRIP "${TULVA_PC_LIBS_PRIVATE}" TULVA_PC_LIBS_PRIVATE)
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(TULVA_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(TULVA_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tulva.pc.in ${PROJECT_BINARY_DIR}/tulva.pc.in @ONLY)
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${PROJECT_BINARY_DIR}/tulva.pc.in\" _pc)
  string(REPLACE \"%PREFIX%\" \"\${_prefix}\" _pc \"\${_pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/pkgconfig/tulva.pc\" \"\${_pc}\")
  file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/tulva.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")

# ---- Debian package: cpack -G DEB ------------------------------------------
set(CPACK_PACKAGE_NAME tulva)
set(CPACK_PACKAGE_VENDOR "TULVA project")
set(CPACK_PACKAGE_CONTACT "TULVA project <tulva@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The library libtulva, shared (libtulva.so.${PROJECT_VERSION_MAJOR}) and static,
its C header tulva.h, the CMake package and tulva.pc, the listing program
korvel and the tulva program, with their manual pages.")
# Depends from the binaries themselves; the shlibs file and the ldconfig
# trigger come with the shared library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
include(CPack)
