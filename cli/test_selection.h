// The -t list (pair names with an optional :read or :write, "all", or a mask number) as a test
// mask.
#ifndef KVDISKBENCH_TEST_SELECTION_H
#define KVDISKBENCH_TEST_SELECTION_H

#include <string_view>

#include "host_status.h"

// Sets mask (1 to 255) when the list is taken.
host_status test_selection_parse(std::string_view list, int& mask);

#endif
