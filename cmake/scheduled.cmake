# The scheduled measurement of a system installation: the systemd service and timer, their
# runner and the configuration file, in the tool's package. A build installed under a prefix of
# its own has no system units, so they go in only with KV_SCHEDULED_UNITS (scripts/package.sh).
option(KV_SCHEDULED_UNITS "Install the systemd units of the scheduled measurement" OFF)
set(KV_SCHEDULED_CONF /etc/kvdiskbench/scheduled.conf)
set(KV_SCHEDULED_HISTORY /var/lib/kvdiskbench/history.sqlite)
set(KV_SCHEDULED_RUNNER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kvdiskbench/kvdiskbench-scheduled)
set(KV_DOCS_PATH ${CMAKE_INSTALL_FULL_DATADIR}/doc/kvdiskbench/docs)
# Debian 12's systemd looks in /lib; its own pkg-config file says where.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(KV_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
endif()
if(NOT KV_SYSTEMD_UNIT_DIR)
  set(KV_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()

set(KV_SCHEDULED_DIR ${PROJECT_BINARY_DIR}/scheduled)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/kvdiskbench-scheduled.in
  ${KV_SCHEDULED_DIR}/kvdiskbench-scheduled @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/kvdiskbench-scheduled.service.in
  ${KV_SCHEDULED_DIR}/kvdiskbench-scheduled.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/kvdiskbench-scheduled.timer
  ${KV_SCHEDULED_DIR}/kvdiskbench-scheduled.timer COPYONLY)
if(NOT KV_SCHEDULED_UNITS)
  return()
endif()
install(PROGRAMS ${KV_SCHEDULED_DIR}/kvdiskbench-scheduled
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kvdiskbench COMPONENT tool)
install(FILES ${KV_SCHEDULED_DIR}/kvdiskbench-scheduled.service
  ${KV_SCHEDULED_DIR}/kvdiskbench-scheduled.timer DESTINATION ${KV_SYSTEMD_UNIT_DIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/scheduled.conf DESTINATION /etc/kvdiskbench
  COMPONENT tool)
