// Host threads starting, polling, cancelling and freeing sessions at once, in the pattern the
// interface allows.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "export_host.h"
#include "fault.h"

namespace {

// Lets one poller thread report on a slot only while the slot is claimed:
// the freeing thread withdraws the slot and waits until no report is in progress.
struct ReportGate {
    std::atomic<bool> open{false};
    std::atomic<bool> busy{false};

    void withdraw() {
        open.store(false);
        while (busy.load()) std::this_thread::yield();
    }
};

}  // namespace

TEST(Stress, StartCancelAndFreeFromSeveralHostThreads) {
    std::array<TestDir, 4> dirs;
    TestDir missing_base;
    const std::string missing = missing_base.file("absent");
    const int64_t live = db_live_allocations();
    std::array<ReportGate, 4> gates;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reports{0};

    std::vector<std::thread> threads;
    // One report poller per slot, so no two threads build the same slot's report at once.
    for (int32_t slot = 0; slot < 4; ++slot) {
        threads.emplace_back([&, slot] {
            std::minstd_rand rng(slot + 1);
            while (!stop.load()) {
                ReportGate& g = gates[slot];
                g.busy.store(true);
                if (g.open.load()) {
                    host::json p = host::progress(slot);
                    EXPECT_TRUE(p.contains("state")) << p;
                    host::json r = host::result(slot);
                    EXPECT_TRUE(r.contains("state")) << r;
                    reports.fetch_add(1, std::memory_order_relaxed);
                }
                g.busy.store(false);
                if (rng() % 4 == 0) diskbench_cancel(static_cast<int32_t>(rng() % 6) - 1);
                std::this_thread::yield();
            }
        });
    }
    // Status and cancel from anywhere, on any id, at any moment.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::minstd_rand rng(100 + t);
            while (!stop.load()) {
                int32_t id = static_cast<int32_t>(rng() % 6) - 1;
                int32_t s = diskbench_status(id);
                EXPECT_TRUE(s >= -1 && s <= DISKBENCH_ERROR) << s;
                if (rng() % 8 == 0) diskbench_cancel(id);
            }
        });
    }

    // This thread alone starts and frees.
    std::minstd_rand rng(7);
    int32_t claimed[4] = {-1, -1, -1, -1};
    for (int round = 0; round < 200; ++round) {
        int32_t slot = static_cast<int32_t>(rng() % 4);
        if (claimed[slot] < 0) {
            bool real = rng() % 2 == 0;
            const std::string& dir = real ? dirs[slot].utf8() : missing;
            int32_t id = diskbench_start(dir.c_str(), 64, 0xFF, 1000);
            if (id < 0 || id > slot) {  // the lowest free slot, at most this one
                ADD_FAILURE() << "start gave " << id;
                break;
            }
            EXPECT_GE(diskbench_status(id), DISKBENCH_IDLE);
            claimed[id] = id;
            gates[id].open.store(true);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
            gates[slot].withdraw();
            diskbench_free(slot);
            claimed[slot] = -1;
        }
    }
    for (int32_t slot = 0; slot < 4; ++slot) {
        gates[slot].withdraw();
        diskbench_free(slot);
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();

    for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(diskbench_status(id), -1);
    EXPECT_EQ(db_live_allocations(), live);
    for (const TestDir& d : dirs) EXPECT_FALSE(host::exists(d.file("kvdiskbench.tmp")));
    EXPECT_GT(reports.load(), 0);
}
