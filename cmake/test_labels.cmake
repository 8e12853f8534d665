# What CTest is told about each test besides its command, so that one kind or one part of the
# suite runs alone (ctest -L unit, ctest -L web) and a test that cannot run here shows as skipped.
# Kinds: unit (GoogleTest), script (the built programs driven by a script), browser (the page in
# chromium), wine (under Wine), packages (the built packages). Parts: library, host, cli, web,
# fleet, install (the installation, and the documentation's commands and links).

# The code with which a script says it skipped, from the scripts' shared helpers.
set(KV_SCRIPT_HELPERS ${PROJECT_SOURCE_DIR}/tests/scripts/cli_helpers.bash)
file(STRINGS ${KV_SCRIPT_HELPERS} KV_SKIP_CODE REGEX "^KV_SKIP_CODE=[0-9]+$")
string(REPLACE "KV_SKIP_CODE=" "" KV_SKIP_CODE "${KV_SKIP_CODE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_SCRIPT_HELPERS})

# A script test's labels, from its file name.
function(kv_script_labels out script)
  get_filename_component(name ${script} NAME_WE)
  if(name MATCHES "browser")
    set(labels browser)
  else()
    set(labels script)
  endif()
  if(name MATCHES "^(cli|record|history|metrics)_")
    list(APPEND labels cli)
  elseif(name MATCHES "^(web|serve)_")
    list(APPEND labels web)
  elseif(name MATCHES "^(examples|exports)_")
    list(APPEND labels library)
  elseif(name MATCHES "^(install_package|readme_commands|docs_links|scheduled_service)$")
    list(APPEND labels install)
  endif()
  if(name MATCHES "fleet")
    list(APPEND labels fleet)
  endif()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# A script test of this build: its labels and its skip code; further arguments are more labels.
function(kv_script_test_properties name script)
  kv_script_labels(labels ${script})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${KV_SKIP_CODE})
  set_property(TEST ${name} APPEND PROPERTY LABELS ${labels} ${ARGN})
endfunction()
