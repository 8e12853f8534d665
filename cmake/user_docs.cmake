# What a user of kvdiskbench finds once it is installed: the manual page and Tab completion.
# Windows has neither; its package carries the README instead.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT tool)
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
