// How far a run is and how long it has left. The library's figures move only when a test ends,
// so the host's own clock carries the share of the running test; the terminal's line and the page
// both tell it from here, so that they agree.
#ifndef KVDISKBENCH_RUN_TIME_LEFT_H
#define KVDISKBENCH_RUN_TIME_LEFT_H

#include <chrono>

#include "benchmark_run.h"

struct run_time_estimate {
    double percent = 0.0;
    double test_left_s = -1.0;  // of the running test; below 0 outside a test
    double run_left_s = -1.0;   // below 0 while it cannot be told yet
};

// step_s: how long the step under way (the preparation or the running test) has taken;
// preparation_s: how long the last finished preparation took, 0 before one has ended. Later
// passes are taken to prepare as long as that one did.
run_time_estimate run_time_estimate_of(const benchmark_progress& progress, int test_mask,
                                       int duration_ms, double step_s, double preparation_s);

// When the step under way began, kept across the reports of one run.
struct step_clock {
    int state = -1;
    int index = -1;
    std::chrono::steady_clock::time_point began;
    double preparation_s = 0.0;
};

// Seconds that the report's step has taken at now: a new step starts the clock again, and the
// end of a preparation keeps its length.
double step_clock_seconds(step_clock& clock, const progress_report& report,
                          std::chrono::steady_clock::time_point now);

#endif
