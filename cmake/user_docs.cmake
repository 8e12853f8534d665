# What a user of kvdiskbench finds once it is installed: the README with the pages of docs/ that
# tell how to use it (the development page stays in the source tree), the manual page and Tab
# completion. Windows has no manual page or completion.
set(KV_USER_DOCS install.md running.md history.md serve.md fleet.md gate.md schedules.md
  monitoring.md windows.md run-record.md library.md serve.png serve-narrow-running.png
  example-run.svg)
list(TRANSFORM KV_USER_DOCS PREPEND ${PROJECT_SOURCE_DIR}/docs/ OUTPUT_VARIABLE KV_USER_DOC_FILES)
# At the top of the Windows tree; beside the licence on Linux, and in the tool's own folder of
# /usr/share/doc in its Debian package (KV_DEBIAN_DOCS, packages.cmake).
if(WIN32)
  set(KV_USER_DOCS_DIR .)
elseif(KV_DEBIAN_DOCS)
  set(KV_USER_DOCS_DIR ${CMAKE_INSTALL_DATADIR}/doc/kvdiskbench)
else()
  set(KV_USER_DOCS_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
# Windows has a README of its own: the source tree's speaks of Linux and links to files that only
# the source tree has.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.md DESTINATION ${KV_USER_DOCS_DIR}
    COMPONENT tool)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KV_USER_DOCS_DIR} COMPONENT tool)
endif()
install(FILES ${KV_USER_DOC_FILES} DESTINATION ${KV_USER_DOCS_DIR}/docs COMPONENT tool)
# The Grafana dashboard and the Prometheus alert rules for the metrics of --textfile.
set(KV_MONITORING_FILES ${PROJECT_SOURCE_DIR}/deploy/monitoring/kvdiskbench-dashboard.json
  ${PROJECT_SOURCE_DIR}/deploy/monitoring/kvdiskbench-alerts.yml)
install(FILES ${KV_MONITORING_FILES} DESTINATION ${KV_USER_DOCS_DIR}/monitoring COMPONENT tool)
if(WIN32)
  return()
endif()

configure_file(${PROJECT_SOURCE_DIR}/packaging/man/kvdiskbench.1.in
  ${PROJECT_BINARY_DIR}/man/kvdiskbench.1 @ONLY)
# Compressed at most and without a time stamp, as Debian wants it; man reads it as it is.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/kvdiskbench.1.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/man/kvdiskbench.1
  DEPENDS ${PROJECT_BINARY_DIR}/man/kvdiskbench.1 VERBATIM)
add_custom_target(kvdiskbench_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/man/kvdiskbench.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/kvdiskbench.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
include(${CMAKE_CURRENT_LIST_DIR}/completion.cmake)
install(FILES ${KV_COMPLETION}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
