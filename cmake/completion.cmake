# The bash completion, with the words that the hosts' catalogue gives: a small program built
# and run for the build machine, whose NAME=WORDS lines fill in the script's @NAME@ places.
set(KV_COMPLETION_WORDS_SOURCE ${PROJECT_SOURCE_DIR}/cli/completion_words.cpp)
try_run(KV_COMPLETION_WORDS_RAN KV_COMPLETION_WORDS_BUILT ${PROJECT_BINARY_DIR}/completion-words
  ${KV_COMPLETION_WORDS_SOURCE}
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/host;${PROJECT_SOURCE_DIR}/include"
  CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
  COMPILE_OUTPUT_VARIABLE KV_COMPLETION_WORDS_LOG RUN_OUTPUT_VARIABLE KV_COMPLETION_WORDS)
if(NOT KV_COMPLETION_WORDS_BUILT OR NOT KV_COMPLETION_WORDS_RAN EQUAL 0)
  message(FATAL_ERROR "The completion's words could not be made:\n${KV_COMPLETION_WORDS_LOG}")
endif()
string(REPLACE "\n" ";" KV_COMPLETION_WORDS "${KV_COMPLETION_WORDS}")
foreach(line IN LISTS KV_COMPLETION_WORDS)
  if(line MATCHES "^([A-Z_]+)=(.*)$")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
# Configured again whenever the catalogue changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_COMPLETION_WORDS_SOURCE}
  ${PROJECT_SOURCE_DIR}/host/test_catalogue.h ${PROJECT_SOURCE_DIR}/include/kelvoran/diskbench.h)
set(KV_COMPLETION ${PROJECT_BINARY_DIR}/completion/kvdiskbench)
configure_file(${PROJECT_SOURCE_DIR}/packaging/completion/kvdiskbench.bash.in ${KV_COMPLETION} @ONLY)
