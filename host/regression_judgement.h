// Whether a run is worse than its baseline: each test's MB/s, IOPS and latency judged in its own
// direction against a tolerance and against the noise that the passes show.
#ifndef KVDISKBENCH_REGRESSION_JUDGEMENT_H
#define KVDISKBENCH_REGRESSION_JUDGEMENT_H

#include <string>
#include <vector>

#include "run_record.h"

inline constexpr double DEFAULT_TOLERANCE_PCT = 10.0;

enum class judged_metric { mbps, iops, lat_us };
enum class judged_verdict { unchanged, regression, improvement, not_measured };

struct judged_figure {
    int test = 0;
    judged_metric metric = judged_metric::mbps;
    judged_verdict verdict = judged_verdict::unchanged;
    double baseline = 0.0;    // median over the baseline's passes (or runs)
    double current = 0.0;     // median over the new run's passes
    double change_pct = 0.0;  // (current - baseline) / baseline * 100
    double worse_pct = 0.0;   // the change in the direction that is worse for this figure
    double noise_pct = 0.0;   // the wider relative spread of the two sides' passes
};

struct judgement {
    double tolerance_pct = DEFAULT_TOLERANCE_PCT;
    std::vector<judged_figure> figures;  // tests in catalogue order, then MB/s, IOPS, latency
    int regressions = 0;
    int improvements = 0;
    int not_measured = 0;  // figures the baseline has and the new run does not
};

// Every test that the baseline measured, judged against the same test of current: a figure is a
// regression when it is worse than the baseline by more than both the tolerance and the noise,
// an improvement when it is better by as much, else unchanged.
judgement judge_runs(const std::vector<test_summary>& baseline,
                     const std::vector<test_summary>& current, double tolerance_pct);

// One baseline from many runs: per test and figure the median, the lowest and the highest of the
// runs' medians; measured adds up.
std::vector<test_summary> baseline_of_runs(const std::vector<std::vector<test_summary>>& runs);

// (max - min) / median in percent, 0 for a median of 0.
double relative_spread_pct(const figure_stats& stats);

// The rule as the outputs state it.
std::string judgement_rule_text(double tolerance_pct);

const char* judged_metric_key(judged_metric metric);      // "mbps", "iops", "lat_us"
const char* judged_metric_name(judged_metric metric);     // "MB/s", "IOPS", "latency"
const char* judged_verdict_name(judged_verdict verdict);  // "regression", ...

#endif
