// Clock, aligned buffers and worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "diskbench_internal.h"
#include "fault.h"

// The platform layer is checked directly, without a benchmark session: time conversion and the
// clock, aligned memory, and threads. The thread tests compare db_live_allocations before and
// after to show that no record is left, and use armed faults to reach the failure paths.
TEST(Clock, TicksConvertByMultiplyingFirst) {
    struct Case {
        int64_t counter, frequency;
        double ms;
    } cases[] = {
        {123456789, 10000000, 12345.6789},
        {3000000, 10000000, 300.0},
        {0, 10000000, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db_ticks_to_ms(c.counter, c.frequency), c.ms) << c.counter;
    // Dividing first would give the neighbouring double instead.
    EXPECT_NE(db_ticks_to_ms(123456789, 10000000), 123456789.0 / 10000000.0 * 1000.0);
}

TEST(Clock, ReadingsNeverDecreaseAndAdvanceWithSleep) {
    double prev = db_now_ms();
    for (int i = 0; i < 100000; ++i) {
        double now = db_now_ms();
        // Equal readings are allowed, because the loop can run faster than the clock advances.
        ASSERT_GE(now, prev);
        prev = now;
    }
    double before = db_now_ms();
    db_sleep_ms(20);
    double slept = db_now_ms() - before;
    // One millisecond of slack allows for rounding between the sleep and the clock.
    EXPECT_GE(slept, 19.0);
}

TEST(AlignedBuffers, AreAlignedTo4096AndFreeAcceptsNull) {
    // Size 1 shows that alignment does not depend on asking for a whole page.
    for (uint64_t size : {uint64_t{1}, uint64_t{4096}, uint64_t{4194304}}) {
        void* p = db_aligned_alloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u) << size;
        // Writing the last byte shows that the full size is usable; volatile keeps the compiler
        // from dropping the write.
        static_cast<volatile char*>(p)[size - 1] = 1;
        db_aligned_free(p);
    }
    db_aligned_free(nullptr);
}

namespace {
void bump(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}
}  // namespace

TEST(Threads, RunFnOnArgAndJoinAfterTheThreadEnded) {
    // Taken before the start, so that the count covers whatever the thread's record allocates.
    int64_t live = db_live_allocations();
    std::atomic<int> runs{0};
    db_thread* t = db_thread_start(bump, &runs);
    ASSERT_NE(t, nullptr);
    while (runs.load() == 0) db_sleep_ms(1);
    db_sleep_ms(5);  // the thread has most likely exited by now
    db_thread_join(t);
    EXPECT_EQ(runs.load(), 1);
    // The join has to release the record even when the thread finished first.
    EXPECT_EQ(db_live_allocations(), live);
    db_thread_join(nullptr);
}

TEST(Threads, RefusedCreationOrRecordLeavesNothingBehind) {
    for (db_fault_point point : {DB_FAULT_THREAD, DB_FAULT_CALLOC}) {
        int64_t live = db_live_allocations();
        std::atomic<int> runs{0};
        db_fault_arm(point, 1);
        EXPECT_EQ(db_thread_start(bump, &runs), nullptr) << point;
        // Disarmed before the next round, so that each round tests its own point alone.
        db_fault_arm(point, 0);
        // When the thread itself is refused, a record already allocated for it must have been
        // freed again.
        EXPECT_EQ(db_live_allocations(), live) << point;
        EXPECT_EQ(runs.load(), 0);
    }
}
