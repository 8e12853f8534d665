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

std::string interrupt_note(const cli_options& options, int signal_number) {
    std::string note = options.json
                           ? "Interrupted: cancelling; in the JSON report a test that did not "
                             "finish has read_done or write_done 0 and figures of 0."
                           : "Interrupted: cancelling; tests that did not finish show a dash.";
    if (interrupt_can_repeat(signal_number))
        note += " Interrupt again to quit at once, which may leave the test file behind.";
    return note;
}

}  // namespace

session_outcome session_run(const cli_options& options, const std::string& test_file,
                            progress_display& display) {
    interrupt_set_last_words(std::string(display.redraw && display.shown ? "\n" : "") +
                             "kvdiskbench: quit without waiting for the cancel; the test file "
                             "may be left behind: " +
                             test_file + "\n");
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
            progress_display_note(display, interrupt_note(options, outcome.interrupted_by));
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
