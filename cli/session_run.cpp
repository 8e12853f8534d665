// Drives the passes through the shared run loop; an interrupt becomes its cancel request.
#include "session_run.h"

#include <chrono>

#include "benchmark_run.h"
#include "interrupt.h"
#include "kelvoran/diskbench.h"

namespace {

// Hooks interrupts, display notes and the timing of test file preparation into a benchmark run
// through one set of callbacks. session_run fills the callbacks, hands them to benchmark_run and
// returns the signal that on_cancel recorded. They share its local variables by reference, so none
// of them may be called after it has returned.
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

int session_run(const cli_options& options, const std::string& test_file, progress_display& display,
                run_record& record, double& preparation_s) {
    // The text is complete, path included, before the run starts, so that nothing has to be put
    // together when a second interrupt ends the program.
    interrupt_set_last_words(std::string(display.redraw && display.shown ? "\n" : "") +
                             "kvdiskbench: quit without waiting for the cancel; the test file "
                             "may be left behind: " +
                             test_file + "\n");
    // Only on_cancel changes this, so an interrupt that cancelled nothing is returned as 0.
    int interrupted_by = 0;
    benchmark_callbacks callbacks;
    callbacks.cancel_requested = [] { return interrupt_received() != 0; };
    callbacks.on_cancel = [&] {
        interrupted_by = interrupt_received();
        progress_display_note(display, interrupt_note(options, interrupted_by));
    };
    callbacks.on_stop = [&](const std::string&) {
        progress_display_note(display,
                              "Stopping: another program changed the test file under the run.");
    };
    // Passes count from 0. Pass 0 is announced before benchmark_run below, so starting at 0 keeps
    // the first poll from announcing it twice.
    int announced_pass = 0;
    // Each pass writes its own test file before its tests: from its first poll to its first test.
    using clock = std::chrono::steady_clock;
    preparation_s = 0.0;
    // No pass has this number, so pass 0 can start the clock too.
    int timed_pass = -1;
    bool preparing = false;
    clock::time_point preparation_began;
    auto preparation_ends = [&](clock::time_point now) {
        // Does nothing unless a preparation is open, so it may be called on each later poll
        // without counting time twice.
        if (preparing)
            preparation_s += std::chrono::duration<double>(now - preparation_began).count();
        preparing = false;
    };
    callbacks.on_progress = [&](const benchmark_progress& progress) {
        clock::time_point now = clock::now();
        int state = progress.report.state;
        // True once per pass; later polls in the same preparation match neither branch and leave
        // the start alone. If pass 0 prepares from 0 s to 3 s and pass 1 from 20 s to 22.5 s, the
        // sum is 5.5 s.
        if (progress.pass != timed_pass &&
            (state == DISKBENCH_PREPARING || state == DISKBENCH_IDLE)) {
            // Closes a preparation still open from the pass before, whose start is overwritten
            // below.
            preparation_ends(now);
            timed_pass = progress.pass;
            preparing = true;
            preparation_began = now;
        } else if (state != DISKBENCH_PREPARING && state != DISKBENCH_IDLE) {
            preparation_ends(now);
        }
        if (!options.quiet && progress.pass != announced_pass) {
            announced_pass = progress.pass;
            progress_display_note(display, "Pass " + std::to_string(progress.pass + 1) + " of " +
                                               (options.until_steady > 0 ? "at most " : "") +
                                               std::to_string(progress.passes));
        }
        progress_display_show(display, progress);
    };
    if (!options.quiet && options.passes > 1)
        progress_display_note(display, "Pass 1 of " +
                                           std::string(options.until_steady > 0 ? "at most " : "") +
                                           std::to_string(options.passes));
    benchmark_run(record, callbacks);
    // A run that ends while still preparing, as after a cancel, had no later poll to close the
    // time.
    preparation_ends(clock::now());
    return interrupted_by;
}
