// The timed run on the real file: refusals, offsets and write content, deadline, cancellation,
// live rate, figures and forced failures.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/run_offsets.h"
#include "diskbench_internal.h"
#include "fault.h"
#include "test_dir.h"

namespace {

constexpr uint64_t MiB = 1048576;
// No field is zero, so a result the run cleared can be told from one it left alone.
constexpr bench_result DIRTY{7, 1.0, 2.0, 3.0};

bench_test row(int32_t is_read, int32_t random, uint32_t block_size, int32_t queue_depth,
               int32_t duration_ms) {
    return bench_test{"T", is_read, random, block_size, queue_depth, duration_ms};
}

// A filled test file in a fresh directory.
struct Prepared {
    // Members are built in this order, and the path comes from dir, so dir has to stay declared
    // first.
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    uint64_t size;
    explicit Prepared(uint64_t bytes) : size(bytes) {
        // A constructor cannot use gtest's ASSERT macros, so a failed fill is recorded here and
        // the test carries on.
        EXPECT_EQ(db_file_fill(path.c_str(), size, nullptr, nullptr), DB_FINISHED);
    }
};

struct Outcome {
    int32_t rc;
    bench_result result;
    // Starts as the value the test passes in; finding that value again afterwards shows that the
    // run published no rate.
    double live;
    double wall_ms;  // around the whole call
};

// Opens the file as the worker does (write access exactly for a write test), runs, closes.
Outcome run_on(const Prepared& p, const bench_test& t, int32_t* cancel = nullptr,
               double live = -1.0, uint64_t file_size = 0) {
    db_file* f = db_file_open(p.path.c_str(), t.is_read ? 0 : 1, 1, nullptr);
    EXPECT_NE(f, nullptr);
    Outcome o{0, DIRTY, live, 0.0};
    double t0 = db_now_ms();
    // A file_size of 0 stands for the size the file was prepared with.
    o.rc = db_run_test(f, file_size ? file_size : p.size, &t, cancel, &o.live, &o.result);
    o.wall_ms = db_now_ms() - t0;
    db_file_close(f);
    return o;
}

void expect_cleared(const bench_result& r) {
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.mbps, 0.0);
    EXPECT_EQ(r.iops, 0.0);
    EXPECT_EQ(r.lat_us, 0.0);
}

std::vector<uint8_t> block_at(const std::string& path, uint64_t offset, uint32_t len) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // The vector starts as zeros, so after a short read the missing end is zero and the count
    // check below records the failure.
    std::vector<uint8_t> bytes(len);
    in.read(reinterpret_cast<char*>(bytes.data()), len);
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(len));
    return bytes;
}

// Takes n offsets from a fresh generator without filling a buffer first. That is the sequence of a
// read test; a write test with the same arguments gets other offsets.
std::vector<uint64_t> offsets(uint64_t file_size, uint32_t block_size, int32_t random,
                              int32_t queue_depth, int n) {
    db_run_offsets g;
    db_run_offsets_init(&g, file_size, block_size, random, queue_depth);
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) out.push_back(db_run_next_offset(&g));
    return out;
}

}  // namespace

TEST(RunArguments, RefusedRowsClearTheResultAndTouchNothing) {
    Prepared p(MiB);
    // Taken before any run, so that the comparison after the loops shows a refused write test left
    // the file's bytes as they were.
    std::vector<uint8_t> before = read_bytes(utf8_path(p.path));
    struct Case {
        uint32_t block_size;
        int32_t queue_depth;
    } cases[] = {
        {0, 1}, {MiB + 1, 1}, {UINT32_MAX, 1}, {4096, 0}, {4096, 65}, {4096, -1}, {4096, INT_MIN},
    };
    for (int32_t is_read : {0, 1}) {
        for (const Case& c : cases) {
            // Counted before the file is opened, so the check covers the open and close as well as
            // the refused run.
            int64_t live_blocks = db_live_allocations();
            Outcome o = run_on(p, row(is_read, 1, c.block_size, c.queue_depth, 100), nullptr, 42.0);
            EXPECT_EQ(o.rc, DB_FAILED) << c.block_size << " " << c.queue_depth;
            expect_cleared(o.result);
            EXPECT_EQ(o.live, 42.0);
            EXPECT_EQ(db_live_allocations(), live_blocks);
        }
    }
    EXPECT_EQ(read_bytes(utf8_path(p.path)), before);

    bench_test t = row(1, 0, 4096, 1, 100);
    bench_result r = DIRTY;
    // Without a file the call still has to clear the result, not just return the failure.
    EXPECT_EQ(db_run_test(nullptr, MiB, &t, nullptr, nullptr, &r), DB_FAILED);
    expect_cleared(r);

    // Depth 64 is the largest one accepted: the same kind of row with 65 is refused above.
    Outcome deepest = run_on(p, row(1, 1, 4096, 64, 50));
    EXPECT_EQ(deepest.rc, DB_FINISHED);
    EXPECT_EQ(deepest.result.done, 1);
}

TEST(RunOffsets, GeneratorSeedsDrawsAndOffsets) {
    db_run_offsets g;
    // Each seed is 0xa5a5a5a5deadbeef XOR the queue depth: 1 turns the last byte ef into ee, 8
    // turns it into e7 and 32 into cf.
    const uint64_t seeds[][2] = {
        {1, 0xa5a5a5a5deadbeeeull}, {8, 0xa5a5a5a5deadbee7ull}, {32, 0xa5a5a5a5deadbecfull}};
    for (const auto& s : seeds) {
        db_run_offsets_init(&g, 64 * MiB, 4096, 1, static_cast<int32_t>(s[0]));
        EXPECT_EQ(g.state, s[1]);
    }
    db_run_offsets_init(&g, 64 * MiB, 4096, 1, 1);
    for (uint64_t v : {0x69aa2f09b5849e13ull, 0x3307279eb3d473efull, 0xe654f3a27442c0c8ull,
                       0x80700c5696917749ull}) {
        EXPECT_EQ(db_xorshift64(g.state), v);
    }

    // 64 MiB holds 16384 blocks of 4096 bytes, and a draw modulo 16384 picks the block. The first
    // draw above ends in 0x9e13, which leaves 0x1e13 = 7699, and 7699 * 4096 = 31535104. The third
    // ends in 0xc0c8, which leaves 200, and 200 * 4096 = 819200.
    EXPECT_EQ(offsets(64 * MiB, 4096, 1, 1, 4),
              (std::vector<uint64_t>{31535104, 54456320, 819200, 57970688}));

    // A write test draws its buffer first, then its offsets.
    db_run_offsets_init(&g, 64 * MiB, 4096, 1, 1);
    std::vector<uint8_t> buf(4096);
    db_run_fill_words(&g, buf.data(), 4096);
    // These are the bytes of the first draw, 0x69aa2f09b5849e13, with the lowest byte first.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8),
              (std::vector<uint8_t>{0x13, 0x9e, 0x84, 0xb5, 0x09, 0x2f, 0xaa, 0x69}));
    // 4096 bytes hold 512 words of 8 bytes, so the last one starts at 4088.
    EXPECT_EQ(word_at(buf, 4088), 0xd5136be90d58ef33ull);
    // Filling the buffer has moved the generator on: the first block is now 12845, where the same
    // seed gave 7699 without a fill. Swapping the two steps would change both the content and the
    // offsets.
    for (uint64_t index : {12845, 4745, 3692}) EXPECT_EQ(db_run_next_offset(&g), index * 4096);

    // Only whole words are written.
    std::vector<uint8_t> odd(4100, 0xEE);
    // Seeded afresh so that the words match those of the 4096-byte buffer. 4100 bytes are 512
    // whole words and 4 bytes over, and those 4 must keep their 0xEE.
    db_run_offsets_init(&g, 64 * MiB, 4100, 1, 1);
    db_run_fill_words(&g, odd.data(), 4100);
    EXPECT_EQ(word_at(odd, 4088), 0xd5136be90d58ef33ull);
    EXPECT_EQ(std::vector<uint8_t>(odd.begin() + 4096, odd.end()),
              (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(RunOffsets, SequentialWrapsAndStaysInsideWholeBlocks) {
    struct Case {
        uint64_t file_size;
        uint32_t block_size;
        int32_t random;
        // Expected block numbers in order of request; the loop multiplies them by the block size
        // to get offsets.
        std::vector<uint64_t> blocks;
    } cases[] = {
        {4 * 4096, 4096, 0, {0, 1, 2, 3, 0, 1, 2, 3, 0}},  // more requests than blocks
        {10 * 4096 + 100, 4096, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}},  // tail never addressed
        {MiB, static_cast<uint32_t>(MiB), 0, {0, 0, 0}},
        {MiB, static_cast<uint32_t>(MiB), 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> want;
        for (uint64_t b : c.blocks) want.push_back(b * c.block_size);
        EXPECT_EQ(offsets(c.file_size, c.block_size, c.random, 8, static_cast<int>(want.size())),
                  want);
    }
    // The file is 41060 bytes long, which is 10 whole blocks and 100 bytes. The highest offset
    // allowed is therefore 9 * 4096 = 36864, whose block ends at 40960, before the tail.
    for (uint64_t off : offsets(10 * 4096 + 100, 4096, 1, 32, 2000)) {
        EXPECT_EQ(off % 4096, 0u);
        EXPECT_LE(off, 9u * 4096);
    }
}

TEST(RunFile, RandomWriteAtDepthOneLandsAtTheFirstDrawnBlock) {
    Prepared p(64 * MiB);
    // One millisecond is enough, because the first request is issued even when the deadline has
    // already passed.
    Outcome o = run_on(p, row(0, 1, 4096, 1, 1));
    ASSERT_EQ(o.rc, DB_FINISHED);
    EXPECT_EQ(o.result.done, 1);

    db_run_offsets g;
    // Replays what the run does: the same size, block size, mode and depth, then the fill before
    // the offsets. Any difference here would give other content.
    db_run_offsets_init(&g, 64 * MiB, 4096, 1, 1);
    std::vector<uint8_t> content(4096);
    db_run_fill_words(&g, content.data(), 4096);
    std::vector<uint8_t> block = block_at(p.path, 12845ull * 4096, 4096);
    // Compared with a fixed number too, since a change in the generator would alter the written
    // block and the replayed content alike.
    EXPECT_EQ(word_at(block, 0), 0x69aa2f09b5849e13ull);
    EXPECT_EQ(block, content);
}

TEST(RunFile, DeepQueuesOnFewBlocksAndOneBlockFiles) {
    Prepared p(4 * 4096);
    // Eight slots share four blocks, so requests in flight can overlap on the same block. In the
    // last two rows a block is 4096 * 4 = 16384 bytes, the whole file, and every offset is 0.
    for (const bench_test& t : {row(0, 0, 4096, 8, 100), row(1, 0, 4096, 8, 100),
                                row(1, 1, 4096 * 4, 4, 100), row(0, 0, 4096 * 4, 2, 100)}) {
        Outcome o = run_on(p, t);
        EXPECT_EQ(o.rc, DB_FINISHED);
        EXPECT_EQ(o.result.done, 1);
    }
}

TEST(RunDeadline, PassedDeadlineStillIssuesEverySlotAndCountsTheDrain) {
    Prepared p(MiB);
    int32_t raised = 1;  // the deadline wins over a cancel seen at the same test
    for (int32_t* cancel : {static_cast<int32_t*>(nullptr), &raised}) {
        for (int32_t duration : {0, -5}) {
            Outcome o = run_on(p, row(1, 0, 4096, 8, duration), cancel, 9.0);
            EXPECT_EQ(o.rc, DB_FINISHED);
            EXPECT_EQ(o.result.done, 1);
            // The rate comes from the requests completed in the drain, as the time was up before
            // the first was issued.
            EXPECT_GT(o.result.iops, 0.0);
            // A finished run stores its final rate in live, even one too short for a periodic
            // update; the same value is stored twice, so the comparison can be exact.
            EXPECT_EQ(o.live, o.result.mbps);
        }
    }
}

TEST(RunCancel, FlagSetBeforeTheRunIsSeenAtTheFirstTurn) {
    Prepared p(MiB);
    int64_t live_blocks = db_live_allocations();
    int32_t cancel = 1;
    Outcome o = run_on(p, row(0, 1, 4096, 8, 60000), &cancel, 5.0);
    EXPECT_EQ(o.rc, DB_CANCELLED);
    expect_cleared(o.result);
    EXPECT_EQ(o.live, 5.0);
    // Half of the minute asked for: generous to a slow machine, yet it still shows that the flag
    // ended the run.
    EXPECT_LT(o.wall_ms, 30000.0);
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

TEST(RunCancel, FlagRaisedDuringTheRunEndsItSoon) {
    Prepared p(4 * MiB);
    int64_t live_blocks = db_live_allocations();
    int32_t cancel = 0;
    double raised_ms = 0.0;
    std::thread host([&] {
        db_sleep_ms(300);
        // Read before the flag is stored, so the measured time includes the whole reaction. The
        // main thread reads this plain variable only after the join.
        raised_ms = db_now_ms();
        db_store(cancel, 1);
    });
    Outcome o = run_on(p, row(1, 1, 4096, 4, 60000), &cancel);
    // Taken before the join, so that waiting for the thread is not counted.
    double seen_ms = db_now_ms();
    host.join();
    EXPECT_EQ(o.rc, DB_CANCELLED);
    expect_cleared(o.result);
    // One 200 ms wait, one completion and the drain: however slowly this runs, far from the
    // minute asked for.
    EXPECT_LT(seen_ms - raised_ms, 30000.0);
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

TEST(RunPointers, NullCancelAndLiveStillGiveTheResult) {
    Prepared p(MiB);
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    bench_test t = row(1, 1, 4096, 4, 100);
    bench_result r = DIRTY;
    EXPECT_EQ(db_run_test(f, p.size, &t, nullptr, nullptr, &r), DB_FINISHED);
    db_file_close(f);
    EXPECT_EQ(r.done, 1);
    EXPECT_GT(r.mbps, 0.0);
}

TEST(RunLive, FirstUpdateComesNoSoonerThan250ms) {
    Prepared p(4 * MiB);
    const double sentinel = -1.0;
    double live = sentinel;
    // Lets the watcher stop when no update ever appears; otherwise the join would hang.
    std::atomic<bool> running{true};
    double first_ms = -1.0;
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    bench_test t = row(1, 1, 4096, 1, 700);
    bench_result r = DIRTY;
    // Read before the run starts its own clock, and the watcher can only notice an update late.
    // Both errors lengthen the gap, so a slow machine cannot make the 250 ms check fail.
    double called_ms = db_now_ms();
    std::thread watcher([&] {
        while (running.load() && first_ms < 0.0) {
            if (db_load(live) != sentinel) first_ms = db_now_ms();
        }
    });
    EXPECT_EQ(db_run_test(f, p.size, &t, nullptr, &live, &r), DB_FINISHED);
    running = false;
    watcher.join();
    db_file_close(f);
    // Still -1 if the watcher saw no update, in which case the difference below would mean
    // nothing.
    ASSERT_GE(first_ms, 0.0);
    EXPECT_GE(first_ms - called_ms, 250.0);
    EXPECT_EQ(live, r.mbps);
}

TEST(RunFigures, ThroughputIsIopsTimesBlockAndLatencyFollowsLittlesLaw) {
    Prepared p(16 * MiB);
    for (int32_t qd : {1, 32}) {
        Outcome o = run_on(p, row(1, 1, 4096, qd, 300));
        ASSERT_EQ(o.rc, DB_FINISHED);
        ASSERT_EQ(o.result.done, 1);
        // Megabytes are decimal here: 10000 requests a second of 4096 bytes make 40.96. The
        // tolerance is relative and only covers rounding.
        EXPECT_NEAR(o.result.mbps, o.result.iops * 4096 / 1e6, o.result.mbps * 1e-9);
        // Never more than qd in flight; close to qd while the queue is kept full.
        double in_flight = o.result.iops * o.result.lat_us / 1e6;
        // Requests in flight equal rate times mean latency, with the latency in microseconds:
        // 50000 a second at 640 us gives 32.
        EXPECT_LE(in_flight, qd * (1 + 1e-6)) << qd;
        EXPECT_GE(in_flight, qd * 0.5) << qd;
    }
}

TEST(RunFaults, ForcedFailuresEndTheRunAndReleaseEverything) {
    Prepared p(MiB);
    struct Case {
        db_fault_point point;
        // Which call at that point fails, counted from 1; arming with 0 switches the fault off.
        int32_t nth;
        int32_t queue_depth;
    } cases[] = {
        {DB_FAULT_CALLOC, 1, 8},   // the slot array
        {DB_FAULT_ALIGNED, 1, 8},  // the first buffer
        {DB_FAULT_ALIGNED, 5, 8},  // a later one
        {DB_FAULT_IO, 1, 1},       // a request, no drain at depth 1
        {DB_FAULT_IO, 1, 8},      {DB_FAULT_IO, 40, 8},
    };
    for (const Case& c : cases) {
        for (int32_t is_read : {0, 1}) {
            int64_t live_blocks = db_live_allocations();
            db_file* f = db_file_open(p.path.c_str(), is_read ? 0 : 1, 1, nullptr);
            ASSERT_NE(f, nullptr);
            // Ten seconds, so that the forced failure ends the run and not the deadline.
            bench_test t = row(is_read, 1, 4096, c.queue_depth, 10000);
            bench_result r = DIRTY;
            double live = 3.0;
            // Armed after the open, so that allocations made there do not use up the count.
            db_fault_arm(c.point, c.nth);
            int32_t rc = db_run_test(f, p.size, &t, nullptr, &live, &r);
            // Disarmed before the close and the next case, so that a fault which did not fire
            // cannot hit them.
            db_fault_arm(c.point, 0);
            db_file_close(f);
            EXPECT_EQ(rc, DB_FAILED) << c.point << " " << c.nth;
            expect_cleared(r);
            // Allocation failures come before any request, so live must be untouched. A request
            // may fail late enough for a periodic update to have been stored already, so nothing
            // is asked of live then.
            if (c.point != DB_FAULT_IO) {
                EXPECT_EQ(live, 3.0);
            }
            EXPECT_EQ(db_live_allocations(), live_blocks);
        }
    }
}
