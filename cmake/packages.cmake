# Packages made by CPack from the install rules: on Linux three Debian packages split as Debian
# splits a library (runtime, development files, tool); on Windows one zip of the whole tree,
# from which scripts/package.sh also builds the installer.
set(CPACK_PACKAGE_NAME kelvoran-diskbench)
set(CPACK_PACKAGE_VENDOR kelvoran)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kelvoran-diskbench developers <dev@kelvoran.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

# Every package carries the licence and the notices of the code of other projects in it.
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${KV_NOTICES_FILE} DESTINATION . COMPONENT tool)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kelvoran-diskbench-${PROJECT_VERSION}-win64)
  # The installer's script; scripts/package.sh runs makensis on it over the unpacked zip. The
  # pages are named one by one, so that the uninstaller removes those and nothing else.
  foreach(page ${KV_USER_DOCS})
    string(APPEND KV_NSIS_DOCS_FILES "  File \"\${STAGE}\\docs\\${page}\"\n")
    string(APPEND KV_NSIS_DOCS_DELETES "  Delete \"$INSTDIR\\docs\\${page}\"\n")
  endforeach()
  string(APPEND KV_NSIS_DOCS_FILES "  SetOutPath \"$INSTDIR\\monitoring\"\n")
  foreach(file ${KV_MONITORING_FILES})
    get_filename_component(name ${file} NAME)
    string(APPEND KV_NSIS_DOCS_FILES "  File \"\${STAGE}\\monitoring\\${name}\"\n")
    string(APPEND KV_NSIS_DOCS_DELETES "  Delete \"$INSTDIR\\monitoring\\${name}\"\n")
  endforeach()
  string(APPEND KV_NSIS_DOCS_DELETES "  RMDir \"$INSTDIR\\monitoring\"\n")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi.in
    ${PROJECT_BINARY_DIR}/installer.nsi @ONLY)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(KV_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool finds the library of its own build while dpkg-shlibdeps reads it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)

set(KV_DEB_runtime libkelvoran-diskbench${PROJECT_VERSION_MAJOR})
set(KV_DEB_dev libkelvoran-diskbench-dev)
set(KV_DEB_tool kvdiskbench)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KV_DEB_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "storage benchmark library with a C interface
The library fills a test file and runs up to eight fixed tests on it
(sequential 1 MiB and random 4 KiB requests, read and write, at fixed
queue depths) with unbuffered, written-through asynchronous I/O through
io_uring or kernel AIO, and reports MB/s, IOPS and mean latency as JSON.
Up to four sessions run at once.")
# Programs built against the library depend on the version that brought the functions they
# use (symbols) or on this one (shlibs); ldconfig runs through the trigger.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs
  ${PROJECT_SOURCE_DIR}/packaging/debian/symbols ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KV_DEB_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "storage benchmark library - development files
The header, the pkg-config file and the CMake package (kelvoran::diskbench)
for programs that embed the kelvoran-diskbench storage benchmark through
its seven C functions.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${KV_DEB_tool})
# The schedule's units come disabled; its configuration file is the administrator's.
if(KV_SCHEDULED_UNITS)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/tool/conffiles "${KV_SCHEDULED_CONF}\n")
  set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/tool/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/tool/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/tool/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/tool/postrm)
endif()
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "measure the throughput, IOPS and latency of a storage volume
kvdiskbench runs sequential and random read and write tests on a test file
in a directory and prints MB/s, IOPS and mean latency as a table, JSON,
CSV, Markdown, SVG or HTML. Runs are kept in a history that can be shown,
compared and exported, and 'kvdiskbench serve' shows the benchmark as a
local web page.")

# Each Debian package carries its own copyright file, naming what its files carry, the
# changelog and the notices.
string(TIMESTAMP KV_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
foreach(component runtime dev tool)
  set(KV_DEP5_CARRIED "${KV_DEP5_CARRIED_${component}}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
    ${PROJECT_BINARY_DIR}/debian/${component}/copyright @ONLY)
endforeach()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian VERBATIM)
add_custom_target(kvdb_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
option(KV_DEBIAN_DOCS "Install the Debian packages' copyright files and changelogs" OFF)
if(KV_DEBIAN_DOCS)
  foreach(component runtime dev tool)
    install(FILES ${PROJECT_BINARY_DIR}/debian/${component}/copyright
      ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz ${KV_NOTICES_FILE}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KV_DEB_${component}} COMPONENT ${component})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${KV_NOTICES_FILE}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
include(CPack)
