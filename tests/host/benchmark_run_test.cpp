// The shared run loop on real sessions: passes with their reports and samples, a cancel request
// from another thread, and a start the library refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "benchmark_run.h"
#include "kelvoran/diskbench.h"

namespace {

namespace fs = std::filesystem;

// On the build tree's disk: a memory file system refuses unbuffered I/O.
struct scratch_dir {
    fs::path path = fs::current_path() /
                    ("kvdb-run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    scratch_dir() { fs::create_directories(path); }
    ~scratch_dir() { fs::remove_all(path); }
};

run_record short_run(const fs::path& dir, int passes) {
    run_record r;
    r.settings = run_settings{dir.string(), 64, DISKBENCH_SEQ1M_Q1T1_READ, 1, passes};
    return r;
}

}  // namespace

TEST(BenchmarkRun, PassesWithReportsAndSamples) {
    scratch_dir dir;
    run_record r = short_run(dir.path, 2);
    std::vector<int> ended;
    int progress_calls = 0;
    benchmark_callbacks callbacks;
    callbacks.on_progress = [&](const benchmark_progress& p) {
        ++progress_calls;
        EXPECT_EQ(p.passes, 2);
    };
    callbacks.on_pass_end = [&](int pass, const std::string& report) {
        ended.push_back(pass);
        EXPECT_NE(report.find("\"state\":3"), std::string::npos) << report;
    };
    benchmark_outcome outcome = benchmark_run(r, callbacks);
    EXPECT_EQ(outcome.state, DISKBENCH_DONE);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(ended, (std::vector<int>{0, 1}));
    EXPECT_GT(progress_calls, 10);
    EXPECT_EQ(r.outcome, run_outcome::done);
    ASSERT_EQ(r.passes.size(), 2u);
    ASSERT_EQ(r.summary.size(), 1u);
    EXPECT_EQ(r.summary[0].measured, 2);
    EXPECT_GT(r.summary[0].mbps.best, 0.0);
    // Each sample is a new figure over an interval that has passed: none before the first
    // interval has ended (the 0 shown until then), none repeating the one before.
    bool both_passes_sampled[2] = {false, false};
    const throughput_sample* previous = nullptr;
    for (const throughput_sample& s : r.samples) {
        EXPECT_EQ(s.test, 2);
        EXPECT_GE(s.t_s, 0.0);
        if (!both_passes_sampled[s.pass]) {
            EXPECT_GT(s.mbps, 0.0) << "pass " << s.pass << " begins with a sample before its first interval";
        } else if (previous != nullptr) {
            EXPECT_NE(s.mbps, previous->mbps) << "pass " << s.pass << " at " << s.t_s << " s repeats a figure";
            EXPECT_GT(s.t_s, previous->t_s);
        }
        both_passes_sampled[s.pass] = true;
        previous = &s;
    }
    EXPECT_TRUE(both_passes_sampled[0] && both_passes_sampled[1]);
    EXPECT_FALSE(fs::exists(dir.path / "kvdiskbench.tmp"));
}

TEST(BenchmarkRun, CancelFromAnotherThreadEndsTheRun) {
    scratch_dir dir;
    run_record r = short_run(dir.path, 9);
    std::atomic<bool> stop{false};
    std::atomic<int> cancels{0};
    benchmark_callbacks callbacks;
    callbacks.cancel_requested = [&] { return stop.load(); };
    callbacks.on_cancel = [&] { ++cancels; };
    callbacks.on_pass_end = [&](int pass, const std::string&) {
        if (pass == 0) std::thread([&] { stop = true; }).join();
    };
    benchmark_outcome outcome = benchmark_run(r, callbacks);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_EQ(r.outcome, run_outcome::cancelled);
    // The first pass is kept whole; the second was cancelled at once.
    ASSERT_EQ(r.passes.size(), 2u);
    EXPECT_EQ(r.summary[0].measured, 1);
    EXPECT_FALSE(fs::exists(dir.path / "kvdiskbench.tmp"));
}

TEST(BenchmarkRun, RefusedStart) {
    run_record r = short_run("", 3);  // an empty directory text is refused by the library
    benchmark_outcome outcome = benchmark_run(r, benchmark_callbacks{});
    EXPECT_EQ(outcome.start_code, -1);
    EXPECT_EQ(r.outcome, run_outcome::failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.passes.empty());
}
