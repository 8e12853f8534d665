// Whether a run is worse than its baseline: each test's MB/s, IOPS and latency judged in its own
// direction, against the noise of the history's runs where there is a history, else against a
// tolerance and the spread of the two runs' passes.
#ifndef KVDISKBENCH_REGRESSION_JUDGEMENT_H
#define KVDISKBENCH_REGRESSION_JUDGEMENT_H

#include <string>
#include <vector>

#include "run_record.h"

// The smallest change that matters when the history gives the noise.
inline constexpr double DEFAULT_TOLERANCE_PCT = 2.0;
// With one baseline run only the passes give the noise, and the tolerance keeps a wide floor.
inline constexpr double PASSES_RULE_TOLERANCE_PCT = 10.0;
inline constexpr double DEFAULT_FALSE_ALARM_PCT = 1.0;
// How often a slowdown as large as the one a verdict says it sees is caught.
inline constexpr double DETECTION_PCT = 95.0;

enum class judged_metric { mbps, iops, lat_us };
enum class judged_verdict { unchanged, regression, improvement, not_measured };
// passes: one baseline run, the tolerance and the passes' spread; history: a one-sided test on
// the log scale against the stored runs' run-to-run noise.
enum class judgement_rule { passes, history };

struct judged_figure {
    int test = 0;
    judged_metric metric = judged_metric::mbps;
    judged_verdict verdict = judged_verdict::unchanged;
    double baseline = 0.0;    // median over the baseline's passes (or runs)
    double current = 0.0;     // median over the new run's passes
    double change_pct = 0.0;  // (current - baseline) / baseline * 100
    double worse_pct = 0.0;   // the change in the direction that is worse for this figure
    // Passes rule: the wider relative spread of the two sides' passes. History rule: the
    // change that the noise alone reaches once in 1 / false-alarm-rate gates.
    double noise_pct = 0.0;
    double sees_pct = 0.0;  // a slowdown this large is caught DETECTION_PCT times in 100
    bool unsure = false;    // worse than the tolerance and the noise's standard error, not beyond
};

struct judgement {
    judgement_rule rule = judgement_rule::passes;
    double tolerance_pct = PASSES_RULE_TOLERANCE_PCT;
    double false_alarm_pct = DEFAULT_FALSE_ALARM_PCT;
    int noise_runs = 0;  // history rule: the stored runs whose spread is the noise
    int looks = 1;       // how many times the gate may decide; the rate is split between them
    std::vector<judged_figure> figures;  // tests in catalogue order, then MB/s, IOPS, latency
    int regressions = 0;
    int improvements = 0;
    int not_measured = 0;  // figures the baseline has and the new run does not
    int unsure = 0;
};

// The passes rule: a figure is a regression when it is worse than the baseline by more than both
// the tolerance and the noise, an improvement when it is better by as much, else unchanged.
judgement judge_runs(const std::vector<test_summary>& baseline,
                     const std::vector<test_summary>& current, double tolerance_pct);

struct history_rule_settings {
    double tolerance_pct = DEFAULT_TOLERANCE_PCT;
    double false_alarm_pct = DEFAULT_FALSE_ALARM_PCT;
    int looks = 1;
    int centre_runs = 1;  // how many runs the baseline's figures are the median of
};

// The history rule: each figure's log is compared with the baseline's; the noise is the spread
// of the runs' medians in noise (at least two runs), widened when the new run's own passes
// scatter more. A regression is worse than the tolerance and than what the noise reaches at the
// false-alarm rate (split over the tests judged and the looks); an improvement better by as much.
judgement judge_history(const std::vector<test_summary>& baseline,
                        const std::vector<std::vector<test_summary>>& noise,
                        const std::vector<test_summary>& current,
                        const history_rule_settings& settings);

// One baseline from many runs: per test and figure the median, the lowest and the highest of the
// runs' medians; measured adds up.
std::vector<test_summary> baseline_of_runs(const std::vector<std::vector<test_summary>>& runs);

// (max - min) / median in percent, 0 for a median of 0.
double relative_spread_pct(const figure_stats& stats);

// Student's t distribution's quantile: the value that a t of df degrees of freedom stays below
// with probability p (0.5 < p < 1).
double student_t_quantile(double p, int df);

// The rule as the outputs state it, in words a developer reads once.
std::string judgement_rule_text(const judgement& j);
// What the gate can see of each test, one sentence per test; for the history rule also whether
// the noise hides changes of the tolerance.
std::vector<std::string> judgement_sight_text(const judgement& j);
// Whether the noise of some figure is wider than the tolerance: the gate cannot see that change.
bool judgement_blind(const judgement& j);

const char* judged_metric_key(judged_metric metric);      // "mbps", "iops", "lat_us"
const char* judged_metric_name(judged_metric metric);     // "MB/s", "IOPS", "latency"
const char* judged_verdict_name(judged_verdict verdict);  // "regression", ...
const char* judgement_rule_key(judgement_rule rule);      // "passes", "history"

#endif
