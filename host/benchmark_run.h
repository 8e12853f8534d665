// The run loop that every host shares: N passes of one session each, polled, sampled and
// cancellable, filling a run record.
#ifndef KVDISKBENCH_BENCHMARK_RUN_H
#define KVDISKBENCH_BENCHMARK_RUN_H

#include <chrono>
#include <functional>
#include <string>

#include "library_reports.h"
#include "run_record.h"

struct benchmark_progress {
    int pass = 0;  // 0-based
    int passes = 1;
    int test_mask = 0;
    progress_report report;  // the library's latest progress report
    // The live-rate sample this poll took, or nullptr; valid during the callback.
    const throughput_sample* sample = nullptr;
};

// How much of the whole run is behind, 0 to 100, its passes one after another. Within a pass the
// preparation counts for a tenth, as the library weighs it, and each chosen test for an equal
// share of the rest; test_share is how much of the running test is behind (0 to 1), which the
// library's report does not tell.
double run_percent(const benchmark_progress& progress, double test_share = 0.0);

// Every callback is called on the thread that runs benchmark_run; any of them may be empty.
struct benchmark_callbacks {
    // Polled from the running thread; true asks the session to stop. Asked at every poll.
    std::function<bool()> cancel_requested;
    // After each poll that produced a readable progress report.
    std::function<void(const benchmark_progress&)> on_progress;
    // Once for each test of each pass, as soon as its figures are known.
    std::function<void(int pass, int test, const test_figures& figures)> on_test_end;
    // When a pass has ended; its report is then the record's last pass.
    std::function<void(int pass)> on_pass_end;
    // Once, when the cancel request is first seen.
    std::function<void()> on_cancel;
    // Polled from the running thread; a cause in words fails the run: the session is cancelled
    // and the run ends failed with that cause, keeping what it measured. Empty while all is well.
    std::function<std::string()> failure_found;
    // Once, when the run stops itself because its test file changed under it; the run then ends
    // failed with why as its error, keeping what it measured before.
    std::function<void(const std::string& why)> on_stop;
};

// Runs record.settings.passes passes on record.settings and appends each pass's report, the
// samples and each test's cost to record; sets outcome, error and elapsed_s and recomputes the
// summary and the warnings. Stops after a
// pass that failed or was cancelled. Blocks until the session is freed (its test file is gone).
void benchmark_run(run_record& record, const benchmark_callbacks& callbacks,
                   std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100));

// Ends the run as failed with cause, keeping what it measured. The library's error report holds
// no rows, so the failed pass is kept as measured, the last result report that brought finished
// tests, when there is one; else as pass_report, the report it ended with (empty: none). Every way
// a run fails goes through here, the library's errors and the host's own causes alike.
void benchmark_run_fail(run_record& record, const std::string& pass_report,
                        const std::string& measured, const std::string& cause);

// diskbench_start's refusals, as its header describes them.
enum start_refusal : int {
    START_INVALID_ARGUMENT = -1,
    START_NO_FREE_SESSION = -2,  // four sessions are claimed
    START_NO_WORKER = -3,        // the worker thread could not be started
};

// What a refusal code of diskbench_start means, in words for the user.
const char* benchmark_start_refusal(int code);

#endif
