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
    // The pass's library session: on_progress may read its result report (from the polling
    // thread only), e.g. to show each test's figures as soon as it ends.
    int session = -1;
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
    // When a pass has ended, with its result (or error) report.
    std::function<void(int pass, const std::string& result_json)> on_pass_end;
    // Once, when the cancel request is first seen.
    std::function<void()> on_cancel;
};

// Runs record.settings.passes passes on record.settings and appends each pass's report and the
// samples to record; sets outcome, error and elapsed_s and recomputes the summary. Stops after a
// pass that failed or was cancelled. Blocks until the session is freed (its test file is gone).
void benchmark_run(run_record& record, const benchmark_callbacks& callbacks,
                                std::chrono::milliseconds poll_interval =
                                    std::chrono::milliseconds(100));

// What a refusal code of diskbench_start means, in words for the user.
const char* benchmark_start_refusal(int code);

#endif
