// The library's eight tests as the hosts name them. Test i is chosen by mask bit i; its figures
// stand in row i / 2 of the result report, on the read side for the even ones.
#ifndef KVDISKBENCH_TEST_CATALOGUE_H
#define KVDISKBENCH_TEST_CATALOGUE_H

#include <bit>
#include <string_view>

#include "kelvoran/diskbench.h"

constexpr int TEST_COUNT = 8;
constexpr int PAIR_COUNT = TEST_COUNT / 2;
constexpr int ALL_TESTS = (1 << TEST_COUNT) - 1;

struct test_entry {
    int bit;               // DISKBENCH_SEQ1M_Q8T1_READ, ...
    const char* pair;      // "SEQ1M Q8T1": the result report's row name
    const char* pair_key;  // "seq1m-q8t1": what the command line and the files call the pair
    const char* key;       // "seq1m-q8t1:read"
    const char* label;     // "SEQ1M Q8T1 Read"
    bool read;
};

inline constexpr test_entry TEST_CATALOGUE[TEST_COUNT] = {
    {DISKBENCH_SEQ1M_Q8T1_READ, "SEQ1M Q8T1", "seq1m-q8t1", "seq1m-q8t1:read", "SEQ1M Q8T1 Read", true},
    {DISKBENCH_SEQ1M_Q8T1_WRITE, "SEQ1M Q8T1", "seq1m-q8t1", "seq1m-q8t1:write", "SEQ1M Q8T1 Write", false},
    {DISKBENCH_SEQ1M_Q1T1_READ, "SEQ1M Q1T1", "seq1m-q1t1", "seq1m-q1t1:read", "SEQ1M Q1T1 Read", true},
    {DISKBENCH_SEQ1M_Q1T1_WRITE, "SEQ1M Q1T1", "seq1m-q1t1", "seq1m-q1t1:write", "SEQ1M Q1T1 Write", false},
    {DISKBENCH_RND4K_Q32T1_READ, "RND4K Q32T1", "rnd4k-q32t1", "rnd4k-q32t1:read", "RND4K Q32T1 Read", true},
    {DISKBENCH_RND4K_Q32T1_WRITE, "RND4K Q32T1", "rnd4k-q32t1", "rnd4k-q32t1:write", "RND4K Q32T1 Write", false},
    {DISKBENCH_RND4K_Q1T1_READ, "RND4K Q1T1", "rnd4k-q1t1", "rnd4k-q1t1:read", "RND4K Q1T1 Read", true},
    {DISKBENCH_RND4K_Q1T1_WRITE, "RND4K Q1T1", "rnd4k-q1t1", "rnd4k-q1t1:write", "RND4K Q1T1 Write", false},
};
static_assert([] {
    for (int i = 0; i < TEST_COUNT; ++i)
        if (TEST_CATALOGUE[i].bit != 1 << i || TEST_CATALOGUE[i].read != (i % 2 == 0)) return false;
    return true;
}());

// The catalogue index of a mask bit such as DISKBENCH_RND4K_Q1T1_READ.
constexpr int test_of_bit(int bit) {
    return std::countr_zero(static_cast<unsigned>(bit));
}

constexpr bool test_valid(int test) {
    return test >= 0 && test < TEST_COUNT;
}

constexpr bool test_chosen(int test_mask, int test) {
    return test_valid(test) && (test_mask & TEST_CATALOGUE[test].bit) != 0;
}

// How many tests the mask chooses, and how many of them come before test in the catalogue.
constexpr int tests_chosen(int test_mask) {
    return std::popcount(static_cast<unsigned>(test_mask & ALL_TESTS));
}
constexpr int tests_chosen_before(int test_mask, int test) {
    return std::popcount(static_cast<unsigned>(test_mask & ALL_TESTS & ((1 << test) - 1)));
}

// The index of "seq1m-q8t1:read" and the like; -1 for any other text.
constexpr int test_from_key(std::string_view key) {
    for (int i = 0; i < TEST_COUNT; ++i)
        if (key == TEST_CATALOGUE[i].key) return i;
    return -1;
}

#endif
