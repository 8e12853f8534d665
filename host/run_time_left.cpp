/*
 * Estimates how far a run is and how many seconds it has left from a progress report and the
 * host's own clock. step_clock_seconds restarts the caller's step_clock at each new step and keeps
 * the last preparation's length; those two figures suit run_time_estimate_of as step_s and
 * preparation_s.
 */
#include "run_time_left.h"

#include <algorithm>

#include "kelvoran/diskbench.h"
#include "test_catalogue.h"

run_time_estimate run_time_estimate_of(const benchmark_progress& progress, int test_mask,
                                       int duration_ms, double step_s, double preparation_s) {
    const progress_report& report = progress.report;
    run_time_estimate out;
    double duration = duration_ms / 1000.0;
    int total = tests_chosen(test_mask);
    double tests_s = total * duration;
    int passes_after = std::max(0, progress.passes - progress.pass - 1);
    if (report.state == DISKBENCH_RUNNING && test_valid(report.test_index) && duration > 0) {
        int before = tests_chosen_before(test_mask, report.test_index);
        out.percent = run_percent(progress, step_s / duration);
        out.test_left_s = std::max(0.0, duration - step_s);
        double later = passes_after * (preparation_s + tests_s);
        // The running test still counts in full here before step_s comes off: 4 tests of 5 s, 2
        // before this one, 2 s in and no later pass give (4 - 2) * 5 - 2 = 8 s.
        out.run_left_s = std::max(0.0, (total - before) * duration - step_s + later);
    } else if (report.state == DISKBENCH_PREPARING) {
        out.percent = run_percent(progress);
        double done = report.prep_pct / 100.0;
        // The preparation's own pace tells its time left once a little of it is behind.
        if (done > 0.02 && step_s > 0.5) {
            // At 25 % after 10 s the whole preparation is put at 40 s, so 30 s of it remain.
            double preparation = step_s / done;
            out.run_left_s = std::max(
                0.0, preparation - step_s + tests_s + passes_after * (preparation + tests_s));
        }
    } else {
        out.percent = run_percent(progress);
    }
    return out;
}

double step_clock_seconds(step_clock& clock, const progress_report& report,
                          std::chrono::steady_clock::time_point now) {
    // Tests that follow each other share a state, so the index must be compared too.
    if (report.state != clock.state || report.test_index != clock.index) {
        // This must come before the fields below are overwritten, while began still marks the
        // preparation's start.
        if (clock.state == DISKBENCH_PREPARING)
            clock.preparation_s = std::chrono::duration<double>(now - clock.began).count();
        clock.state = report.state;
        clock.index = report.test_index;
        clock.began = now;
    }
    return std::chrono::duration<double>(now - clock.began).count();
}
