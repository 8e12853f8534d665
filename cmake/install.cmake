# Install rules: the library with its SONAME link, the public header, kvdiskbench, and the
# package files through which find_package(kelvoran-diskbench) and pkg-config find them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvoran-diskbench)

set_target_properties(kelvoran-diskbench PROPERTIES EXPORT_NAME diskbench)
install(TARGETS kelvoran-diskbench EXPORT kelvoran-diskbench-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/kelvoran/diskbench.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvoran)
if(TARGET kvdiskbench)
  install(TARGETS kvdiskbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT kelvoran-diskbench-targets NAMESPACE kelvoran::
  FILE kelvoran-diskbench-targets.cmake DESTINATION ${KV_PACKAGE_DIR})
configure_package_config_file(cmake/kelvoran-diskbench-config.cmake.in
  ${PROJECT_BINARY_DIR}/kelvoran-diskbench-config.cmake INSTALL_DESTINATION ${KV_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvoran-diskbench-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvoran-diskbench-config.cmake
  ${PROJECT_BINARY_DIR}/kelvoran-diskbench-config-version.cmake DESTINATION ${KV_PACKAGE_DIR})

# The .pc file finds the prefix from its own place, so it stays right under any --prefix.
file(RELATIVE_PATH KV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(kelvoran-diskbench.pc.in ${PROJECT_BINARY_DIR}/kelvoran-diskbench.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvoran-diskbench.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
