# Import libraries beside the mingw .dll.a: the .def the DLL is linked with, and a .lib made
# from it for MSVC's linker.
find_program(KV_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
set(KV_DEF ${PROJECT_SOURCE_DIR}/src/win/exports.def)
set(KV_MSVC_LIB ${PROJECT_BINARY_DIR}/kelvoran-diskbench.lib)
add_custom_command(OUTPUT ${KV_MSVC_LIB}
  COMMAND ${KV_DLLTOOL} -m i386:x86-64 -d ${KV_DEF} -D kelvoran-diskbench.dll -l ${KV_MSVC_LIB}
  DEPENDS ${KV_DEF} VERBATIM)
add_custom_target(kvdb_msvc_import_lib ALL DEPENDS ${KV_MSVC_LIB})
install(FILES ${KV_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${KV_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME kelvoran-diskbench.def
  COMPONENT dev)
