// Live progress on standard error: one line redrawn in place on a terminal, else one plain line
// as each step starts.
#ifndef KVDISKBENCH_PROGRESS_DISPLAY_H
#define KVDISKBENCH_PROGRESS_DISPLAY_H

#include <chrono>
#include <cstdio>
#include <string>

#include "benchmark_run.h"
#include "run_time_left.h"

struct progress_display {
    std::FILE* out = nullptr;
    bool shown = false;   // false under --quiet: only notes are printed
    bool redraw = false;  // a terminal: one line drawn over again
    int test_mask = 0;
    int duration_ms = 0;     // of each test
    int announced_pass = 0;  // plain lines: the step last announced
    int announced_state = -1;
    int announced_index = -1;
    // When the step on screen began: the library's figures move only per finished test, so the
    // bar between them follows the clock.
    step_clock step;
    int prepared_pass = -1;  // terminal: the last pass whose preparation a line has named
    std::string drawn;       // terminal: the line on screen, empty when none
    int drawn_columns = 0;   // the terminal's width when it was drawn
};

progress_display progress_display_open(std::FILE* out, bool terminal, bool quiet, int test_mask,
                                       int duration_ms);
void progress_display_show(progress_display& display, const benchmark_progress& progress);
// Prints a message on a line of its own, even under --quiet, keeping the progress line below it.
void progress_display_note(progress_display& display, const std::string& message);
// Removes the progress line, so that what follows starts on a clean line.
void progress_display_close(progress_display& display);

#endif
