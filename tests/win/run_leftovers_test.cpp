// The timed run on requests that stay in flight: a short completion is counted as it came, and
// what outlives the drain is cancelled and collected before its buffer is freed.
#include <gtest/gtest.h>

#include <thread>

#include "fault.h"
#include "win_internal.h"
#include "win_support.h"

TEST(WinRunLeftovers, ShortCompletionCountsAndOutlivingReadsAreCancelledAndCollected) {
    QuietPipe pipe;
    ASSERT_TRUE(pipe.ok());
    db_file* f = db_file_open(pipe.path().c_str(), 1048576, 0, 0, nullptr);
    ASSERT_NE(f, nullptr);
    int64_t live = db_live_allocations();
    bench_test t{"T", 1, 0, 4096, 2, 300};
    bench_result r{};
    double rate = -1.0;
    // One answer of 100 bytes while the run goes on; the other reads never get one.
    std::thread host([&] {
        db_sleep_ms(50);
        pipe.say(100);
    });
    EXPECT_EQ(db_run_test(f, 1048576, &t, nullptr, &rate, &r), DB_FINISHED);
    host.join();
    EXPECT_EQ(r.done, 1);
    ASSERT_GT(r.iops, 0.0);
    EXPECT_NEAR(r.mbps * 1000000.0 / r.iops, 100.0, 1e-6);  // bytes per counted completion
    EXPECT_EQ(rate, r.mbps);
    EXPECT_EQ(f->inflight, 0);
    EXPECT_EQ(db_live_allocations(), live);  // every buffer back, none left to the system
    db_file_close(f);
    EXPECT_EQ(db_live_allocations(), live - 1);
}
