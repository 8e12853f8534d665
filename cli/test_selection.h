// The -t list (pair names with an optional :read or :write, "all", or a mask number) as a test
// mask.
#ifndef KVDISKBENCH_TEST_SELECTION_H
#define KVDISKBENCH_TEST_SELECTION_H

#include <string>
#include <string_view>

struct test_selection {
    int mask;           // 1 to 255, or 0 when the list is refused
    std::string error;  // why it was refused, empty otherwise
};

test_selection test_selection_parse(std::string_view list);

#endif
