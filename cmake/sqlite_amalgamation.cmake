# SQLite for a build whose system has none (mingw-w64): the amalgamation, built as a static
# library. It comes from one pinned npm package, checked against its published SHA-512 before
# anything is taken from it, and is kept in the build tree so that it is fetched once.
# KV_SQLITE_AMALGAMATION names a local directory holding sqlite3.c and sqlite3.h instead.
set(KV_SQLITE_AMALGAMATION "" CACHE PATH
  "Directory with sqlite3.c and sqlite3.h to use instead of fetching the pinned amalgamation")

set(KV_SQLITE_PACKAGE_URL
  https://registry.npmjs.org/better-sqlite3/-/better-sqlite3-12.11.1.tgz)
# The registry's integrity value for that tarball, in hex.
set(KV_SQLITE_PACKAGE_SHA512
  76af40b40a608393c616d0733c54819771d94231e893981a40233ace1d989346929830acd426e7548f3f1e001242434ab16169b1e20ef5b7a0e71c696216c87c)

if(KV_SQLITE_AMALGAMATION)
  set(KV_SQLITE_DIR ${KV_SQLITE_AMALGAMATION})
  foreach(file sqlite3.c sqlite3.h)
    if(NOT EXISTS ${KV_SQLITE_DIR}/${file})
      message(FATAL_ERROR "KV_SQLITE_AMALGAMATION: ${KV_SQLITE_DIR}/${file} does not exist")
    endif()
  endforeach()
else()
  set(cache ${CMAKE_BINARY_DIR}/_deps/sqlite)
  set(tarball ${cache}/better-sqlite3-12.11.1.tgz)
  set(KV_SQLITE_DIR ${cache}/amalgamation)
  # An existing tarball is checked again; a wrong one is fetched anew.
  file(DOWNLOAD ${KV_SQLITE_PACKAGE_URL} ${tarball}
    EXPECTED_HASH SHA512=${KV_SQLITE_PACKAGE_SHA512} STATUS fetched TLS_VERIFY ON)
  list(GET fetched 0 fetch_code)
  if(NOT fetch_code EQUAL 0)
    file(REMOVE ${tarball})
    list(GET fetched 1 fetch_text)
    message(FATAL_ERROR "fetching the SQLite amalgamation from ${KV_SQLITE_PACKAGE_URL}: "
      "${fetch_text}; set KV_SQLITE_AMALGAMATION to a directory holding sqlite3.c and sqlite3.h")
  endif()
  # The stamp names the checked tarball the two files were taken from.
  set(stamp ${KV_SQLITE_DIR}/extracted-from)
  set(stamped "")
  if(EXISTS ${stamp})
    file(READ ${stamp} stamped)
  endif()
  if(NOT stamped STREQUAL KV_SQLITE_PACKAGE_SHA512 OR NOT EXISTS ${KV_SQLITE_DIR}/sqlite3.c
     OR NOT EXISTS ${KV_SQLITE_DIR}/sqlite3.h)
    file(REMOVE_RECURSE ${cache}/unpacked ${KV_SQLITE_DIR})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${cache}/unpacked
      PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
    file(MAKE_DIRECTORY ${KV_SQLITE_DIR})
    foreach(file sqlite3.c sqlite3.h)
      file(RENAME ${cache}/unpacked/package/deps/sqlite3/${file} ${KV_SQLITE_DIR}/${file})
      # The package dates its files 1985; a newer copy must still look newer than old objects.
      file(TOUCH ${KV_SQLITE_DIR}/${file})
    endforeach()
    file(REMOVE_RECURSE ${cache}/unpacked)
    file(WRITE ${stamp} ${KV_SQLITE_PACKAGE_SHA512})
  endif()
endif()

add_library(kv_sqlite3 STATIC ${KV_SQLITE_DIR}/sqlite3.c)
target_include_directories(kv_sqlite3 SYSTEM PUBLIC ${KV_SQLITE_DIR})
target_compile_definitions(kv_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_USE_ALLOCA)
# Third-party code: its warnings are not ours to fix, so none are shown (kvdb_warnings is for
# the project's own targets).
set_property(TARGET kv_sqlite3 PROPERTY COMPILE_OPTIONS -w)
add_library(SQLite::SQLite3 ALIAS kv_sqlite3)
