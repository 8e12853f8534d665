// The test catalogue and its display labels; constant, shared by every worker.
#include "catalogue.h"

// Row i is chosen by bit i of test_mask: the read test of each pair of the public header's
// map, then its write test. duration_ms is 0 here; the worker sets it in its own copy.
#define KV_PAIR_ROWS(name, random, block, depth) \
    {name, 1, random, block, depth, 0}, {name, 0, random, block, depth, 0},
const bench_test TESTS[BENCH_TESTS] = {DISKBENCH_PAIR_MAP(KV_PAIR_ROWS)};
#undef KV_PAIR_ROWS

#define KV_PAIR_LABELS(name, random, block, depth) name " Read", name " Write",
const char* const TEST_LABELS[BENCH_TESTS] = {DISKBENCH_PAIR_MAP(KV_PAIR_LABELS)};
#undef KV_PAIR_LABELS

// A map of another length would leave rows zero, or fail to build only when longer.
#define KV_ONE_PAIR(name, random, block, depth) +1
static_assert(2 * (0 DISKBENCH_PAIR_MAP(KV_ONE_PAIR)) == BENCH_TESTS);
#undef KV_ONE_PAIR
static_assert(DISKBENCH_PAIR_COUNT * 2 == DISKBENCH_TEST_COUNT);
static_assert(DISKBENCH_ALL_TESTS == (1 << DISKBENCH_TEST_COUNT) - 1);
static_assert(DISKBENCH_RND4K_Q1T1_WRITE == 1 << (DISKBENCH_TEST_COUNT - 1));
