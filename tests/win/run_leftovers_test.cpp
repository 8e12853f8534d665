// The timed run on requests that stay in flight: a short completion fails the run, and what
// outlives the drain is cancelled and collected before its buffer is freed.
#include <gtest/gtest.h>

#include <thread>

#include "fault.h"
#include "win_internal.h"
#include "win_support.h"

TEST(WinRunLeftovers, ShortCompletionFailsAndOutlivingReadsAreCancelledAndCollected) {
    QuietPipe pipe;
    ASSERT_TRUE(pipe.ok());
    db_file* f = db_file_open(pipe.path().c_str(), 0, 0, nullptr);
    ASSERT_NE(f, nullptr);
    int64_t live = db_live_allocations();
    bench_test t{"T", 1, 0, 4096, 2, 60000};
    bench_result r{};
    double rate = -1.0;
    // One answer of 100 bytes while the run goes on; the other reads never get one.
    std::thread host([&] {
        db_sleep_ms(50);
        pipe.say(100);
    });
    EXPECT_EQ(db_run_test(f, 1048576, &t, nullptr, &rate, &r), DB_FAILED);
    host.join();
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.iops, 0.0);
    EXPECT_EQ(rate, -1.0);
    EXPECT_EQ(f->inflight, 0);
    EXPECT_EQ(db_live_allocations(), live);  // every buffer back, none left to the system
    db_file_close(f);
    EXPECT_EQ(db_live_allocations(), live - 1);
}
