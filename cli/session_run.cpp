// Drives one session through the public interface: start, poll, cancel on request, result, free.
#include "session_run.h"

#include <chrono>
#include <thread>

#include "interrupt.h"
#include "kelvoran/diskbench.h"
#include "library_reports.h"

namespace {

// Often enough for a live figure and a prompt reaction to Ctrl-C; a poll costs next to nothing.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

session_outcome session_run(const cli_options& options, progress_display& display) {
    session_outcome outcome;
    int id = diskbench_start(options.dir.c_str(), options.size_mb, options.test_mask,
                             options.duration_s * 1000);
    if (id < 0) {
        outcome.start_code = id;
        return outcome;
    }
    while (true) {
        if (outcome.interrupted_by == 0 && interrupt_received() != 0) {
            outcome.interrupted_by = interrupt_received();
            diskbench_cancel(id);
            progress_display_note(
                display, "Interrupted: cancelling; tests that did not finish show a dash.");
        }
        int state = diskbench_status(id);
        progress_report report;
        if (progress_report_read(diskbench_progress(id), report))
            progress_display_show(display, report);
        if (state < 0 || state >= DISKBENCH_DONE) {
            outcome.state = state;
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    outcome.result_json = diskbench_result(id);
    // Joins the worker, so the test file is gone once this returns.
    diskbench_free(id);
    return outcome;
}
