// Preparation of the test file: its content, sizes and percentages, cancellation and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diskbench_internal.h"
#include "fault.h"
#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = 1048576;
// The file is written in chunks of this size, and the percentage moves on once per chunk.
constexpr uint64_t CHUNK = 4 * MiB;

// s(n): the generator state n steps after the seed.
uint64_t s(uint64_t n) {
    // Each call runs again from the seed, so its cost grows with n. s(1) is the first word of the
    // file, and s(0) gives 0, not the seed.
    uint64_t state = DB_FILL_SEED;
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; ++i) v = db_xorshift64(state);
    return v;
}

struct Filled {
    int32_t rc;
    double last_pct;  // -1 when the fill never wrote it
};

// The fill stores no negative percentage, so a pct that is still -1 shows that it was not written
// at all.
Filled fill(const std::string& path, uint64_t size, int32_t cancel = 0, double pct = -1.0) {
    // The flag is local and keeps its value, so a cancel is either set before the call or does not
    // come.
    int32_t flag = cancel;
    int32_t rc = db_file_fill(path.c_str(), size, &flag, &pct);
    return {rc, pct};
}

}  // namespace

TEST(FillContent, MatchesTheFixedPattern) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    // 12 MiB makes three whole chunks: the first, and two later ones to compare with it.
    ASSERT_EQ(fill(path, 12 * MiB).rc, DB_FINISHED);
    std::vector<uint8_t> bytes = read_bytes(utf8_path(path));
    ASSERT_EQ(bytes.size(), 12 * MiB);

    const uint8_t head[16] = {0xAD, 0x4D, 0xF3, 0x0B, 0xAE, 0x77, 0x1B, 0xDC,
                              0x76, 0x60, 0x6E, 0x02, 0xB9, 0xEE, 0xF0, 0x64};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
              std::vector<uint8_t>(head, head + 16));
    EXPECT_EQ(s(1), 0xDC1B77AE0BF34DADull);
    // The word at offset o in chunk 0 is s(o / 8 + 1), so 4096 holds s(513) and the chunk ends
    // with s(524288). Each later chunk replaces just its first 512 words with the next ones from
    // the generator: chunk 1 starts at s(524289) and chunk 2 at s(524801).
    struct Word {
        uint64_t offset, value;
    } words[] = {
        {0, 0xDC1B77AE0BF34DADull},
        {8, 0x64F0EEB9026E6076ull},
        {4096, 0x2F8F1D8D9B8653B7ull},  // s(513), in every chunk
        {CHUNK + 4096, 0x2F8F1D8D9B8653B7ull},
        {2 * CHUNK + 4096, 0x2F8F1D8D9B8653B7ull},
        {CHUNK - 8, 0xCB81D3BF4700130Eull},  // s(524288) ends every chunk
        {2 * CHUNK - 8, 0xCB81D3BF4700130Eull},
        {3 * CHUNK - 8, 0xCB81D3BF4700130Eull},
        {CHUNK, 0x5E4620FFDABB10A8ull},      // s(524289)
        {2 * CHUNK, 0x3B1C7B8418306902ull},  // s(524801)
        {CHUNK + 8 * 511, s(524288 + 512)},  // last fresh word of chunk 1
        {2 * CHUNK + 8 * 511, s(524288 + 1024)},
    };
    for (const Word& w : words) EXPECT_EQ(word_at(bytes, w.offset), w.value) << w.offset;
    // Past its first 4096 bytes a later chunk repeats chunk 0 exactly.
    EXPECT_TRUE(
        std::equal(bytes.begin() + 4096, bytes.begin() + CHUNK, bytes.begin() + 2 * CHUNK + 4096));
}

TEST(FillSizes, WriteExactlyTheSizeAndEndAtOneHundredPercent) {
    struct Case {
        uint64_t size;
        double pct;  // -1: never written
    } cases[] = {{0, -1.0}, {6 * MiB, 100.0}, {64 * MiB, 100.0}};
    // Size 0 still creates the file and finishes, but without a chunk there is no percentage to
    // store. 6 MiB is one and a half chunks, and the short one must still bring the figure to 100.
    for (const Case& c : cases) {
        TestDir dir;
        std::string path = dir.file("kvdiskbench.tmp");
        Filled f = fill(path, c.size);
        EXPECT_EQ(f.rc, DB_FINISHED) << c.size;
        EXPECT_EQ(f.last_pct, c.pct) << c.size;
        EXPECT_EQ(fs::file_size(utf8_path(path)), c.size);
    }
}

TEST(FillSizes, ShortLastChunkHoldsFreshHeadThenChunkZero) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    ASSERT_EQ(fill(path, 6 * MiB).rc, DB_FINISHED);
    std::vector<uint8_t> b = read_bytes(utf8_path(path));
    EXPECT_EQ(word_at(b, CHUNK), 0x5E4620FFDABB10A8ull);
    // The last chunk is only 2 MiB long, so the comparison runs to the end of the file and not to
    // a chunk boundary.
    EXPECT_TRUE(std::equal(b.begin() + CHUNK + 4096, b.end(), b.begin() + 4096));
}

TEST(FillCancel, BeforeTheCallDeletesTheTruncatedFileAndLeavesPct) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    // An older file is in place, so the test shows that a cancelled fill removes that too and does
    // not leave it behind.
    write_bytes(utf8_path(path), std::vector<uint8_t>(1000, 7));
    Filled f = fill(path, 64 * MiB, /*cancel=*/1, /*pct=*/-1.0);
    EXPECT_EQ(f.rc, DB_CANCELLED);
    EXPECT_EQ(f.last_pct, -1.0);
    EXPECT_FALSE(fs::exists(utf8_path(path)));
}

TEST(FillFailure, MissingDirectoryCreatesNothing) {
    TestDir dir;
    std::string path = dir.file("absent/kvdiskbench.tmp");
    EXPECT_EQ(fill(path, 64 * MiB).rc, DB_FAILED);
    // The missing parent directory must not be created either.
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
    // A null path is reported as a failure, with no flag or percentage to write to.
    EXPECT_EQ(db_file_fill(nullptr, 64 * MiB, nullptr, nullptr), DB_FAILED);
}

TEST(FillFailure, NoBufferLeavesAnEmptyFileAndNoAllocation) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    write_bytes(utf8_path(path), std::vector<uint8_t>(1000, 7));
    int64_t live = db_live_allocations();
    // The fault makes the allocation of the aligned buffer fail, which happens after the file has
    // been opened and emptied.
    db_fault_arm(DB_FAULT_ALIGNED, 1);
    Filled f = fill(path, 64 * MiB);
    db_fault_arm(DB_FAULT_ALIGNED, 0);
    EXPECT_EQ(f.rc, DB_FAILED);
    EXPECT_EQ(f.last_pct, -1.0);
    EXPECT_EQ(db_live_allocations(), live);
    // Unlike a cancel, this failure leaves the file in place. The check must come first because
    // file_size throws when there is no file.
    ASSERT_TRUE(fs::exists(utf8_path(path)));
    EXPECT_EQ(fs::file_size(utf8_path(path)), 0u);
}

TEST(FillPaths, ExistingFileIsOverwrittenAndNonAsciiNamesKept) {
    TestDir dir;
    std::string path = dir.file("Größe-测试");
    // The old file is longer than the new one, so a fill that did not truncate would show in the
    // size.
    write_bytes(utf8_path(path), std::vector<uint8_t>(9 * MiB, 0xEE));
    ASSERT_EQ(fill(path, 6 * MiB).rc, DB_FINISHED);
    std::vector<uint8_t> b = read_bytes(utf8_path(path));
    ASSERT_EQ(b.size(), 6 * MiB);
    EXPECT_EQ(word_at(b, 0), 0xDC1B77AE0BF34DADull);
    // The last word lies 2 MiB - 8 into chunk 1, past its fresh head, so it equals the word at
    // that offset in chunk 0.
    EXPECT_EQ(word_at(b, 6 * MiB - 8), word_at(b, 2 * MiB - 8));
}

TEST(FillProgress, PercentagesSeenByAnotherThreadAreWholeChunksInOrder) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    double pct = 0.0;
    std::atomic<bool> finished{false};
    std::vector<double> seen;
    std::thread watcher([&] {
        while (!finished.load()) {
            // The other thread is storing to pct at the same time, so it is read through db_load
            // and not directly.
            double v = db_load(pct);
            // Repeated readings are recorded once. The watcher may still miss values, so the
            // checks below ask for order and whole chunks, not for all 16 steps.
            if (seen.empty() || seen.back() != v) seen.push_back(v);
        }
    });
    int32_t rc = db_file_fill(path.c_str(), 64 * MiB, nullptr, &pct);
    finished.store(true);
    // After the join, seen and pct can be read without a race.
    watcher.join();
    EXPECT_EQ(rc, DB_FINISHED);
    EXPECT_EQ(pct, 100.0);
    for (size_t i = 0; i < seen.size(); ++i) {
        // 6.25 is 100 / 16 and exact in binary, so whole chunks divide without a remainder: 43.75
        // gives exactly 7.
        double chunks = seen[i] / 6.25;  // 64 MiB is 16 chunks
        EXPECT_EQ(chunks, static_cast<double>(static_cast<int>(chunks))) << seen[i];
        if (i > 0) {
            EXPECT_GT(seen[i], seen[i - 1]);
        }
    }
}
