// The library's eight tests as the hosts name them, built from the public header's pair map:
// test i is chosen by mask bit i and is the read test of its pair when i is even. Every other
// spelling (the command line's keys, the labels, the history's headings) is derived here.
#ifndef KVDISKBENCH_TEST_CATALOGUE_H
#define KVDISKBENCH_TEST_CATALOGUE_H

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

#include "kelvoran/diskbench.h"

constexpr int TEST_COUNT = DISKBENCH_TEST_COUNT;
constexpr int PAIR_COUNT = DISKBENCH_PAIR_COUNT;
constexpr int ALL_TESTS = DISKBENCH_ALL_TESTS;

struct test_entry {
    int bit;               // DISKBENCH_SEQ1M_Q8T1_READ, ...
    const char* pair;      // "SEQ1M Q8T1": the result report's row name
    const char* pair_key;  // "seq1m-q8t1": what the command line and the files call the pair
    const char* key;       // "seq1m-q8t1:read"
    const char* label;     // "SEQ1M Q8T1 Read"
    const char* column;    // "SEQ8 R": the history's short heading
    bool read;
    bool random;
    int block_bytes;
    int queue_depth;
};

namespace test_catalogue_detail {

struct pair_spec {
    const char* name;
    bool random;
    int block_bytes;
    int queue_depth;
};

#define KV_PAIR_SPEC(name, random, block, depth) pair_spec{name, (random) != 0, block, depth},
inline constexpr pair_spec PAIRS[] = {DISKBENCH_PAIR_MAP(KV_PAIR_SPEC)};
#undef KV_PAIR_SPEC
static_assert(std::size(PAIRS) == PAIR_COUNT && 2 * PAIR_COUNT == TEST_COUNT);

// A text built at compile time, kept in the catalogue's own storage.
struct fixed_text {
    char chars[24] = {};
    int size = 0;

    constexpr fixed_text& add(std::string_view text) {
        for (char c : text) chars[size++] = c;
        return *this;
    }
    constexpr fixed_text& add(int number) {
        if (number >= 10) add(number / 10);
        chars[size++] = static_cast<char>('0' + number % 10);
        return *this;
    }
    constexpr std::string_view view() const { return {chars, static_cast<size_t>(size)}; }
};

constexpr fixed_text block_text(int bytes) {
    fixed_text out;
    if (bytes % (1 << 20) == 0) return out.add(bytes >> 20).add("M");
    return out.add(bytes >> 10).add("K");
}

constexpr fixed_text lowered(std::string_view text) {
    fixed_text out;
    for (char c : text) {
        char put = c == ' ' ? '-' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        out.add(std::string_view(&put, 1));
    }
    return out;
}

struct test_texts {
    fixed_text pair_key, key, label, column;
};

constexpr test_texts texts_of(const pair_spec& p, bool read) {
    test_texts t;
    t.pair_key = lowered(p.name);
    t.key.add(t.pair_key.view()).add(read ? ":read" : ":write");
    t.label.add(p.name).add(read ? " Read" : " Write");
    // Sequential pairs by their depth alone, random ones by block and depth: "SEQ8", "4K32".
    t.column.add(p.random ? block_text(p.block_bytes).view() : "SEQ")
        .add(p.queue_depth)
        .add(read ? " R" : " W");
    return t;
}

inline constexpr std::array<test_texts, TEST_COUNT> TEXTS = [] {
    std::array<test_texts, TEST_COUNT> out{};
    for (int i = 0; i < TEST_COUNT; ++i) out[i] = texts_of(PAIRS[i / 2], i % 2 == 0);
    return out;
}();

// A pair's name spells what it runs: "RND4K Q32T1" is random, 4 KiB blocks, 32 in flight, one
// thread.
constexpr bool name_spells_parameters(const pair_spec& p) {
    fixed_text spelled;
    spelled.add(p.random ? "RND" : "SEQ")
        .add(block_text(p.block_bytes).view())
        .add(" Q")
        .add(p.queue_depth)
        .add("T1");
    return spelled.view() == p.name;
}
static_assert([] {
    for (const pair_spec& p : PAIRS)
        if (!name_spells_parameters(p)) return false;
    return true;
}());

}  // namespace test_catalogue_detail

inline constexpr std::array<test_entry, TEST_COUNT> TEST_CATALOGUE = [] {
    using namespace test_catalogue_detail;
    std::array<test_entry, TEST_COUNT> out{};
    for (int i = 0; i < TEST_COUNT; ++i) {
        const pair_spec& p = PAIRS[i / 2];
        const test_texts& t = TEXTS[i];
        out[i] = {1 << i,         p.name,     t.pair_key.chars, t.key.chars,   t.label.chars,
                  t.column.chars, i % 2 == 0, p.random,         p.block_bytes, p.queue_depth};
    }
    return out;
}();
static_assert(TEST_CATALOGUE[0].bit == DISKBENCH_SEQ1M_Q8T1_READ &&
              TEST_CATALOGUE[TEST_COUNT - 1].bit == DISKBENCH_RND4K_Q1T1_WRITE &&
              ALL_TESTS == (1 << TEST_COUNT) - 1);

// The longest label, for a column that must hold any of them.
constexpr size_t LABEL_WIDTH_MAX = [] {
    size_t most = 0;
    for (const test_entry& test : TEST_CATALOGUE)
        most = std::max(most, std::string_view(test.label).size());
    return most;
}();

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

// The catalogue pair whose read and write tests a result report's row of this name holds; -1 for
// a name that is no pair's.
constexpr int pair_from_name(std::string_view name) {
    for (int r = 0; r < PAIR_COUNT; ++r)
        if (name == TEST_CATALOGUE[2 * r].pair) return r;
    return -1;
}

#endif
