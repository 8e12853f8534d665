// The shared run loop on real sessions: passes with their reports and samples, a cancel request
// from another thread, and a start the library refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "benchmark_run.h"
#include "host_probes.h"
#include "kelvoran/diskbench.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

run_record short_run(const std::string& dir, int passes) {
    run_record r;
    r.settings = run_settings{dir, 64, DISKBENCH_SEQ1M_Q1T1_READ, 1, passes};
    return r;
}

double result_figures_of(const std::string& report_text, int test) {
    result_report report;
    if (!result_report_read(report_text.c_str(), report)) return -1.0;
    const test_figures* f = result_figures(report, test);
    return f != nullptr ? f->mbps : -1.0;
}

}  // namespace

TEST(BenchmarkRun, PassesWithReportsAndSamples) {
    TestDir dir;
    run_record r = short_run(dir.utf8(), 2);
    std::vector<int> ended;
    int progress_calls = 0;
    benchmark_callbacks callbacks;
    size_t samples_handed = 0;
    callbacks.on_progress = [&](const benchmark_progress& p) {
        ++progress_calls;
        EXPECT_EQ(p.passes, 2);
        // The sample handed over is the one just taken, and each is handed once.
        if (p.sample != nullptr) {
            EXPECT_EQ(p.sample, &r.samples.back());
            EXPECT_EQ(++samples_handed, r.samples.size());
        }
    };
    std::vector<std::pair<int, double>> test_ends;  // pass, MB/s
    callbacks.on_test_end = [&](int pass, int test, const test_figures& f) {
        EXPECT_EQ(test, 2);
        EXPECT_TRUE(f.done);
        test_ends.emplace_back(pass, f.mbps);
    };
    callbacks.on_pass_end = [&](int pass) {
        ended.push_back(pass);
        ASSERT_EQ(r.passes.size(), static_cast<size_t>(pass) + 1);
        EXPECT_NE(r.passes.back().find("\"state\":3"), std::string::npos) << r.passes.back();
        EXPECT_EQ(test_ends.size(), static_cast<size_t>(pass) + 1)
            << "a pass ended before its test";
    };
    benchmark_run(r, callbacks);
    EXPECT_EQ(ended, (std::vector<int>{0, 1}));
    EXPECT_GT(progress_calls, 10);
    EXPECT_EQ(samples_handed, r.samples.size());
    ASSERT_EQ(test_ends.size(), 2u);
    for (int pass : {0, 1}) {
        EXPECT_EQ(test_ends[pass].first, pass);
        EXPECT_EQ(test_ends[pass].second, result_figures_of(r.passes[pass], 2));
    }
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
            EXPECT_GT(s.mbps, 0.0)
                << "pass " << s.pass << " begins with a sample before its first interval";
        } else if (previous != nullptr) {
            EXPECT_NE(s.mbps, previous->mbps)
                << "pass " << s.pass << " at " << s.t_s << " s repeats a figure";
            EXPECT_GT(s.t_s, previous->t_s);
        }
        both_passes_sampled[s.pass] = true;
        previous = &s;
    }
    EXPECT_TRUE(both_passes_sampled[0] && both_passes_sampled[1]);
    // The one test's cost in each pass, in run order; a device without a sensor has no
    // temperature before or after.
    ASSERT_EQ(r.tests.size(), 2u);
    bool sensed = volume_temperature_read(r.volume).known;
    for (int pass : {0, 1}) {
        const test_cost& c = r.tests[static_cast<size_t>(pass)];
        EXPECT_EQ(c.pass, pass);
        EXPECT_EQ(c.test, 2);
        EXPECT_GE(c.cpu_user_s, 0.0);
        EXPECT_GE(c.cpu_system_s, 0.0);
        EXPECT_EQ(c.temp_before_c.has_value(), sensed);
        EXPECT_EQ(c.temp_after_c.has_value(), sensed);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "kvdiskbench.tmp"));
}

TEST(BenchmarkRun, ProcessCpuTimeGrowsWithWork) {
    double user_before = 0.0, system_before = 0.0;
    ASSERT_TRUE(process_cpu_read(user_before, system_before));
    // Work until the clock of this process's CPU time has moved: a hang only if it never does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    double user = user_before, system = system_before;
    volatile uint64_t spin = 0;
    while (user <= user_before && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 1000000; ++i) spin = spin + static_cast<uint64_t>(i);
        ASSERT_TRUE(process_cpu_read(user, system));
    }
    EXPECT_GT(user, user_before);
    EXPECT_GE(system, system_before);
}

TEST(BenchmarkRun, CancelFromAnotherThreadEndsTheRun) {
    TestDir dir;
    run_record r = short_run(dir.utf8(), 9);
    std::atomic<bool> stop{false};
    std::atomic<int> cancels{0};
    benchmark_callbacks callbacks;
    callbacks.cancel_requested = [&] { return stop.load(); };
    callbacks.on_cancel = [&] { ++cancels; };
    callbacks.on_pass_end = [&](int pass) {
        if (pass == 0) std::thread([&] { stop = true; }).join();
    };
    benchmark_run(r, callbacks);
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_EQ(r.outcome, run_outcome::cancelled);
    // The first pass is kept whole; the second was cancelled at once.
    ASSERT_EQ(r.passes.size(), 2u);
    EXPECT_EQ(r.summary[0].measured, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "kvdiskbench.tmp"));
}

// A cause the host finds itself (a test file replaced under the run) fails the run the way the
// library's own errors do: the session is stopped, and what was measured before is kept.
TEST(BenchmarkRun, AFailureTheHostFindsKeepsWhatWasMeasured) {
    TestDir dir;
    run_record r = short_run(dir.utf8(), 3);
    r.settings.test_mask = DISKBENCH_SEQ1M_Q8T1_READ | DISKBENCH_SEQ1M_Q1T1_READ;
    const std::string cause = "the test file was replaced during the run";
    bool first_test_ended = false;
    int asked_after = 0;
    std::vector<int> passes_ended;
    benchmark_callbacks callbacks;
    callbacks.on_test_end = [&](int, int test, const test_figures&) {
        if (test == 0) first_test_ended = true;
    };
    callbacks.failure_found = [&] {
        if (!first_test_ended) return std::string();
        ++asked_after;
        return cause;
    };
    callbacks.on_pass_end = [&](int pass) { passes_ended.push_back(pass); };
    benchmark_run(r, callbacks);
    EXPECT_EQ(r.outcome, run_outcome::failed);
    EXPECT_EQ(r.error, cause);
    EXPECT_EQ(asked_after, 1) << "a pass stops at the first cause found";
    EXPECT_EQ(passes_ended, std::vector<int>{0});
    ASSERT_EQ(r.passes.size(), 1u);
    EXPECT_GT(result_figures_of(r.passes[0], 0), 0.0);
    ASSERT_EQ(r.summary.size(), 2u);
    EXPECT_EQ(r.summary[0].measured, 1);
    EXPECT_EQ(r.summary[1].measured, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "kvdiskbench.tmp"));
}

TEST(BenchmarkRun, RefusedStart) {
    run_record r = short_run("", 3);  // an empty directory text is refused by the library
    benchmark_run(r, benchmark_callbacks{});
    EXPECT_EQ(r.outcome, run_outcome::failed);
    EXPECT_EQ(r.error, benchmark_start_refusal(START_INVALID_ARGUMENT));
    EXPECT_TRUE(r.passes.empty());
}

TEST(BenchmarkRun, RunPercentCoversEveryPass) {
    struct percent_case {
        const char* what;
        int pass, passes, state, test_index;
        double prep_pct, library_percent, test_share, expected;
    };
    // Two tests chosen (0x41): each is 45 % of a pass after the preparation's 10 %.
    const percent_case cases[] = {
        {"claimed, before the worker", 0, 1, DISKBENCH_IDLE, -1, 0, 10, 0, 0},
        {"half prepared", 0, 1, DISKBENCH_PREPARING, -1, 50, 5, 0, 5},
        {"prepared, no test yet", 0, 1, DISKBENCH_RUNNING, -1, 100, 10, 0, 10},
        {"half through the second test", 0, 1, DISKBENCH_RUNNING, 6, 100, 55, 0.5, 77.5},
        {"a share past the test is the test", 0, 1, DISKBENCH_RUNNING, 0, 100, 10, 3, 55},
        {"second pass claimed", 1, 2, DISKBENCH_IDLE, -1, 0, 10, 0, 50},
        {"second pass half prepared", 1, 2, DISKBENCH_PREPARING, -1, 50, 5, 0, 52.5},
        {"first of two passes done", 0, 2, DISKBENCH_DONE, -1, 100, 100, 0, 50},
        {"last pass done", 2, 3, DISKBENCH_DONE, -1, 100, 100, 0, 100},
    };
    for (const percent_case& c : cases) {
        benchmark_progress p;
        p.pass = c.pass;
        p.passes = c.passes;
        p.test_mask = 0x41;
        p.report.state = c.state;
        p.report.test_index = c.test_index;
        p.report.prep_pct = c.prep_pct;
        p.report.percent = c.library_percent;
        EXPECT_DOUBLE_EQ(run_percent(p, c.test_share), c.expected) << c.what;
    }
}
