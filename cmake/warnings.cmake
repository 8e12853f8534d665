# The project's warnings, carried by one interface target that each of its own targets links
# PRIVATE, so that third-party code built here (GoogleTest, the SQLite amalgamation) keeps its own.
add_library(kvdb_warnings INTERFACE)
target_compile_options(kvdb_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion)
if(KV_WERROR)
  target_compile_options(kvdb_warnings INTERFACE -Werror)
endif()
