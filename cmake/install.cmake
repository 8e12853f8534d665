# Install rules: the library with its SONAME link, the public header, kvdiskbench, and the
# package files through which find_package(kelvoran-diskbench) and pkg-config find them.
# Components follow the packages: runtime (the shared library), dev (what a program builds
# against) and tool (kvdiskbench with its manual page and completion).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvoran-diskbench)

set_target_properties(kelvoran-diskbench PROPERTIES EXPORT_NAME diskbench)
install(TARGETS kelvoran-diskbench EXPORT kelvoran-diskbench-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/kelvoran/diskbench.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvoran
  COMPONENT dev)
# In the loader's own directories a search path is not needed, and Debian forbids one.
if(NOT WIN32 AND CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set_target_properties(kvdiskbench PROPERTIES INSTALL_RPATH "")
endif()
install(TARGETS kvdiskbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
include(${CMAKE_CURRENT_LIST_DIR}/user_docs.cmake)

install(EXPORT kelvoran-diskbench-targets NAMESPACE kelvoran::
  FILE kelvoran-diskbench-targets.cmake DESTINATION ${KV_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(cmake/kelvoran-diskbench-config.cmake.in
  ${PROJECT_BINARY_DIR}/kelvoran-diskbench-config.cmake INSTALL_DESTINATION ${KV_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvoran-diskbench-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvoran-diskbench-config.cmake
  ${PROJECT_BINARY_DIR}/kelvoran-diskbench-config-version.cmake DESTINATION ${KV_PACKAGE_DIR}
  COMPONENT dev)

# The .pc file finds the prefix from its own place, so it stays right under any --prefix.
file(RELATIVE_PATH KV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(kelvoran-diskbench.pc.in ${PROJECT_BINARY_DIR}/kelvoran-diskbench.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvoran-diskbench.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_import_libs.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/scheduled.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)
