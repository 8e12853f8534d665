// The test catalogue and its display labels; constant, shared by every worker.
#include "catalogue.h"

namespace {
constexpr const char* SEQ1M_Q8T1 = "SEQ1M Q8T1";
constexpr const char* SEQ1M_Q1T1 = "SEQ1M Q1T1";
constexpr const char* RND4K_Q32T1 = "RND4K Q32T1";
constexpr const char* RND4K_Q1T1 = "RND4K Q1T1";
}  // namespace

// Row i is chosen by bit i of test_mask. Fields: name, is_read, random, block_size,
// queue_depth, duration_ms (0 here; the worker sets it in its own copy).
const bench_test TESTS[BENCH_TESTS] = {
    {SEQ1M_Q8T1, 1, 0, 1048576, 8, 0},  // 0x01
    {SEQ1M_Q8T1, 0, 0, 1048576, 8, 0},  // 0x02
    {SEQ1M_Q1T1, 1, 0, 1048576, 1, 0},  // 0x04
    {SEQ1M_Q1T1, 0, 0, 1048576, 1, 0},  // 0x08
    {RND4K_Q32T1, 1, 1, 4096, 32, 0},   // 0x10
    {RND4K_Q32T1, 0, 1, 4096, 32, 0},   // 0x20
    {RND4K_Q1T1, 1, 1, 4096, 1, 0},     // 0x40
    {RND4K_Q1T1, 0, 1, 4096, 1, 0},     // 0x80
};

const char* const TEST_LABELS[BENCH_TESTS] = {
    "SEQ1M Q8T1 Read",  "SEQ1M Q8T1 Write",  "SEQ1M Q1T1 Read", "SEQ1M Q1T1 Write",
    "RND4K Q32T1 Read", "RND4K Q32T1 Write", "RND4K Q1T1 Read", "RND4K Q1T1 Write",
};
