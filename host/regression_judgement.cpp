// The gate's rule: worse than both the tolerance and the noise, each figure in its own direction.
#include "regression_judgement.h"

#include <algorithm>

#include "text.h"

namespace {

// Judges a new run's figures against a baseline and words the outcome. Judging walks the
// baseline's tests, finds each one's counterpart by test number and compares medians metric by
// metric; member_of lets the same loop body serve all three metrics. The baseline can be one run's
// summaries or several runs merged by baseline_of_runs, since both have the same type. Nothing is
// kept between calls.
constexpr judged_metric METRICS[] = {judged_metric::mbps, judged_metric::iops,
                                     judged_metric::lat_us};

// The result is a pointer to member, so callers can read or write the chosen figure of any
// summary, as in base.*member_of(metric).
figure_stats test_summary::*member_of(judged_metric metric) {
    switch (metric) {
        case judged_metric::iops:
            return &test_summary::iops;
        case judged_metric::lat_us:
            return &test_summary::lat_us;
        case judged_metric::mbps:
            break;
    }
    return &test_summary::mbps;
}

// The first match wins. The pointer aims into list, so it holds only while that vector lives and
// is not changed.
const test_summary* test_of(const std::vector<test_summary>& list, int test) {
    for (const test_summary& s : list)
        if (s.test == test) return &s;
    return nullptr;
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 3, 5, 9 gives 4.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

double relative_spread_pct(const figure_stats& stats) {
    return stats.median > 0.0 ? (stats.max - stats.min) / stats.median * 100.0 : 0.0;
}

judgement judge_runs(const std::vector<test_summary>& baseline,
                     const std::vector<test_summary>& current, double tolerance_pct) {
    judgement out;
    out.tolerance_pct = tolerance_pct;
    for (const test_summary& base : baseline) {
        // A test the baseline did not measure yields no figures at all, not even not_measured
        // ones.
        if (base.measured == 0) continue;
        const test_summary* now = test_of(current, base.test);
        for (judged_metric metric : METRICS) {
            const figure_stats& b = base.*member_of(metric);
            // The median is the divisor below, so a figure without a positive one is left out and
            // not counted.
            if (b.median <= 0.0) continue;
            judged_figure f;
            f.test = base.test;
            f.metric = metric;
            f.baseline = b.median;
            // The figure is still listed, with current left at 0, so a test that vanished from the
            // new run shows.
            if (now == nullptr || now->measured == 0) {
                f.verdict = judged_verdict::not_measured;
                ++out.not_measured;
                out.figures.push_back(f);
                continue;
            }
            const figure_stats& c = now->*member_of(metric);
            f.current = c.median;
            // Latency from 200 to 250 gives +25 here and +25 worse; MB/s from 200 to 150 gives -25
            // here and also +25 worse.
            f.change_pct = (c.median - b.median) / b.median * 100.0;
            // Lower latency is better; higher MB/s and IOPS are.
            f.worse_pct = metric == judged_metric::lat_us ? f.change_pct : -f.change_pct;
            f.noise_pct = std::max(relative_spread_pct(b), relative_spread_pct(c));
            // The larger limit decides, and only a change strictly beyond it counts: with
            // tolerance 10 and noise 15, a figure 12% worse keeps the default verdict, unchanged.
            double bound = std::max(tolerance_pct, f.noise_pct);
            if (f.worse_pct > bound) {
                f.verdict = judged_verdict::regression;
                ++out.regressions;
            } else if (-f.worse_pct > bound) {
                f.verdict = judged_verdict::improvement;
                ++out.improvements;
            }
            out.figures.push_back(f);
        }
    }
    return out;
}

// Runs with medians 100, 120 and 110 merge to median 110, min 100 and max 120, so the scatter
// between runs becomes the noise that judge_runs reads.
std::vector<test_summary> baseline_of_runs(const std::vector<std::vector<test_summary>>& runs) {
    std::vector<test_summary> out;
    for (int test = 0; test < TEST_COUNT; ++test) {
        test_summary merged;
        merged.test = test;
        bool any = false;
        for (judged_metric metric : METRICS) {
            std::vector<double> medians;
            figure_stats& m = merged.*member_of(metric);
            for (const std::vector<test_summary>& run : runs) {
                const test_summary* s = test_of(run, test);
                if (s == nullptr || s->measured == 0) continue;
                // The judged figure is a median: its noise is how the runs' medians scatter.
                double median = (s->*member_of(metric)).median;
                // An empty medians marks the first run, whose value replaces the initial min and
                // max instead of competing with them.
                m.min = medians.empty() ? median : std::min(m.min, median);
                m.max = medians.empty() ? median : std::max(m.max, median);
                medians.push_back(median);
                // Added under one metric only; otherwise each run's passes would count three
                // times.
                if (metric == judged_metric::mbps) merged.measured += s->measured;
            }
            m.median = median_of(medians);
            m.best = m.median;
            any = any || !medians.empty();
        }
        // A test that no run measured gets no entry.
        if (any) out.push_back(merged);
    }
    return out;
}

std::string judgement_rule_text(double tolerance_pct) {
    std::string tolerance = number("%g", tolerance_pct);
    return "Each figure is the median over the passes; MB/s and IOPS are better higher, latency "
           "lower. A figure is a regression when it is worse than the baseline by more than both "
           "the tolerance (" +
           tolerance +
           "%) and the noise: the wider relative spread, (max - min) / median, of the baseline's "
           "and the new run's passes. A figure better by as much is an improvement, which never "
           "fails.";
}

const char* judged_metric_key(judged_metric metric) {
    switch (metric) {
        case judged_metric::iops:
            return "iops";
        case judged_metric::lat_us:
            return "lat_us";
        case judged_metric::mbps:
            break;
    }
    return "mbps";
}

const char* judged_metric_name(judged_metric metric) {
    switch (metric) {
        case judged_metric::iops:
            return "IOPS";
        case judged_metric::lat_us:
            return "latency";
        case judged_metric::mbps:
            break;
    }
    return "MB/s";
}

const char* judged_verdict_name(judged_verdict verdict) {
    switch (verdict) {
        case judged_verdict::regression:
            return "regression";
        case judged_verdict::improvement:
            return "improvement";
        case judged_verdict::not_measured:
            return "not measured";
        case judged_verdict::unchanged:
            break;
    }
    return "unchanged";
}
