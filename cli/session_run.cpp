// Drives the passes through the shared run loop; Ctrl-C becomes its cancel request.
#include "session_run.h"

#include "benchmark_run.h"
#include "interrupt.h"

session_outcome session_run(const cli_options& options, progress_display& display, run_record& record) {
    session_outcome outcome;
    benchmark_callbacks callbacks;
    callbacks.cancel_requested = [] { return interrupt_received() != 0; };
    callbacks.on_cancel = [&] {
        outcome.interrupted_by = interrupt_received();
        progress_display_note(display, "Interrupted: cancelling; tests that did not finish show a dash.");
    };
    int announced_pass = 0;
    callbacks.on_progress = [&](const benchmark_progress& progress) {
        if (!options.quiet && progress.pass != announced_pass) {
            announced_pass = progress.pass;
            progress_display_note(display, "Pass " + std::to_string(progress.pass + 1) + " of " +
                                               std::to_string(progress.passes));
        }
        progress_display_show(display, progress.report);
    };
    if (!options.quiet && options.passes > 1) progress_display_note(display, "Pass 1 of " + std::to_string(options.passes));
    benchmark_outcome run = benchmark_run(record, callbacks);
    outcome.start_code = run.start_code;
    outcome.state = run.state;
    outcome.result_json = run.result_json;
    return outcome;
}
