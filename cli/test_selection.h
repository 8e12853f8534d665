// The -t list (pair names with an optional :read or :write, "all", or a mask number) as a test
// mask.
#ifndef KVDISKBENCH_TEST_SELECTION_H
#define KVDISKBENCH_TEST_SELECTION_H

#include <string>
#include <string_view>

#include "host_status.h"

// Sets mask (1 to ALL_TESTS) when the list is taken.
host_status test_selection_parse(std::string_view list, int& mask);

// What --help says of the list: the pairs, the suffixes and the mask's bits, in lines of at most
// 79 columns, as the rest of the help.
std::string test_selection_help();

#endif
