// The gate's rules: against the history's run-to-run noise on the log scale where there is a
// history, else worse than both the tolerance and the passes' spread; each figure in its own
// direction.
#include "regression_judgement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text.h"

namespace {

// Judges a new run against a baseline, metric by metric within each test, and puts the result into
// words. judge_runs takes the noise from the spread of the passes. judge_history takes it from how
// stored runs' medians scatter, turns that into a bound with a Student t quantile, and falls back
// on the passes rule for a figure with too little history. Both append the figures of one test
// next to one another, and judgement_rule_text and judgement_sight_text rely on that order to
// group them. baseline_of_runs folds several runs into one list of summaries in the form both
// judges take.
constexpr judged_metric METRICS[] = {judged_metric::mbps, judged_metric::iops,
                                     judged_metric::lat_us};
// A median's variance over a mean's, for the normal distribution and many values; a little
// wider than the exact factor for a few, which errs towards fewer false alarms.
constexpr double MEDIAN_VARIANCE_FACTOR = 1.5707963267948966;

// Returns a pointer to member, so the same code can read or write the chosen figure of any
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

// Returns the first match, or null when the list has no such test. The pointer leads into the list
// and is good while that list stays unchanged.
const test_summary* test_of(const std::vector<test_summary>& list, int test) {
    for (const test_summary& s : list)
        if (s.test == test) return &s;
    return nullptr;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 4, 1, 3, 2 gives
// 2.5. No values give 0, which the judges treat as no usable baseline.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// With one or two values the median is the mean, so its variance needs no widening.
double median_variance_factor(int n) {
    return n >= 3 ? MEDIAN_VARIANCE_FACTOR : 1.0;
}

// The regularised incomplete beta function I_x(a, b), by its continued fraction.
double incomplete_beta(double x, double a, double b) {
    // The ends are answered directly; the logarithms below would be infinite there.
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    // This is x^a (1-x)^b / B(a, b), built from logarithms because the gamma functions themselves
    // overflow for large arguments.
    double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                            b * std::log1p(-x));
    // The fraction converges fast below this point; above it the symmetry I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used. The mirrored point lies below its own limit, (b + 1) / (a + b + 2),
    // so the call does not go back and forth.
    if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incomplete_beta(1.0 - x, b, a);
    constexpr double TINY = 1e-300;
    // Lentz's method: c and d carry the ratios of successive numerators and denominators, and f
    // gathers their products. A value near zero is replaced by TINY, since the next step divides
    // by it.
    double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
    d = 1.0 / (std::fabs(d) < TINY ? TINY : d);
    double f = d;
    for (int m = 1; m <= 300; ++m) {
        for (int half = 0; half < 2; ++half) {
            // Each m brings two terms of the fraction, the even one and then the odd one.
            // Convergence is tested after the second, and 300 rounds end the loop in any case.
            double num = half == 0
                             ? m * (b - m) * x / ((a + 2.0 * m - 1.0) * (a + 2.0 * m))
                             : -(a + m) * (a + b + m) * x / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
            d = 1.0 + num * d;
            d = 1.0 / (std::fabs(d) < TINY ? TINY : d);
            c = 1.0 + num / c;
            if (std::fabs(c) < TINY) c = TINY;
            f *= c * d;
            if (half == 1 && std::fabs(c * d - 1.0) < 1e-14) return front * f / a;
        }
    }
    return front * f / a;
}

// The beta function at v / (v + t²) gives the probability of both tails, hence the half. At t = 0
// it is 1, so the tail is 0.5 and so is the result. df must be at least 1; student_t_quantile sees
// to that.
double student_t_cdf(double t, int df) {
    double v = df;
    double tail = 0.5 * incomplete_beta(v / (v + t * t), v / 2.0, 0.5);
    return t >= 0.0 ? 1.0 - tail : tail;
}

// The expected range of n draws from the standard normal: a sample's range over it estimates
// the standard deviation where only the lowest and highest passes are kept.
double expected_range_of(int n) {
    double sum = 0.0;
    constexpr double STEP = 0.005;
    // Sums 1 - P^n - (1 - P)^n over the line by the midpoint rule, P being the normal distribution
    // function; beyond 9 on either side the integrand is negligible. Two draws give about 1.128,
    // three about 1.693.
    for (double x = -9.0; x < 9.0; x += STEP) {
        double p = 0.5 * std::erfc(-(x + STEP / 2.0) / std::sqrt(2.0));
        sum += 1.0 - std::pow(p, n) - std::pow(1.0 - p, n);
    }
    return sum * STEP;
}

// The table is filled at the first call and reused, since one value takes some 3600 steps. It has
// an unused place for 0 and 1, so n is the index itself. Below two draws the range is 0, so
// callers that divide by it must check the number of passes first.
double expected_range(int n) {
    constexpr int TABULATED = 64;
    static const std::vector<double> table = [] {
        std::vector<double> t(TABULATED + 1, 0.0);
        for (int i = 2; i <= TABULATED; ++i) t[static_cast<size_t>(i)] = expected_range_of(i);
        return t;
    }();
    if (n < 2) return 0.0;
    return n <= TABULATED ? table[static_cast<size_t>(n)] : expected_range_of(n);
}

// The worse direction of a figure as a log change, and back to a percent.
double worse_log(judged_metric metric, double baseline, double current) {
    // Both figures must be positive. A rise in latency from 100 to 110 gives 0.0953, a fall in
    // MB/s from 100 to 90 gives 0.1054; positive means worse for either.
    double change = std::log(current / baseline);
    return metric == judged_metric::lat_us ? change : -change;
}

// Undoes worse_log, so the two metrics need different formulas: 0.1054 is 10% worse in MB/s but
// 11.1% worse in latency. A throughput cannot lose more than 100%, while latency has no such
// ceiling.
double worse_pct_of_log(judged_metric metric, double log_change) {
    return metric == judged_metric::lat_us ? std::expm1(log_change) * 100.0
                                           : -std::expm1(-log_change) * 100.0;
}

// A tolerance of 5% becomes 0.0513 for MB/s and 0.0488 for latency. A throughput loss of 100% or
// more has no finite logarithm, and judge_history turns that infinity back into 100%.
double log_of_worse_pct(judged_metric metric, double pct) {
    if (metric == judged_metric::lat_us) return std::log1p(pct / 100.0);
    return pct >= 100.0 ? std::numeric_limits<double>::infinity() : -std::log1p(-pct / 100.0);
}

// Divides by one less than the count, because the mean comes from the same values. Fewer than two
// values give 0, which means unknown here and not steady; judge_history leaves such a history to
// the passes rule.
double sample_sd(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    double mean = 0.0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

// unsure is counted beside the verdicts, as it is a mark on a figure and not a verdict of its own.
void count(judgement& j, const judged_figure& f) {
    if (f.verdict == judged_verdict::regression) ++j.regressions;
    if (f.verdict == judged_verdict::improvement) ++j.improvements;
    if (f.verdict == judged_verdict::not_measured) ++j.not_measured;
    if (f.unsure) ++j.unsure;
}

// The figure as both rules start it: its two medians and its change; false when the new run did
// not measure it.
bool figure_start(const test_summary& base, const test_summary* now, judged_metric metric,
                  judged_figure& f) {
    const figure_stats& b = base.*member_of(metric);
    f.test = base.test;
    f.metric = metric;
    f.baseline = b.median;
    // A test that is absent from the new run and one with no measured pass are treated alike.
    // f.current and the changes stay as they were initialised.
    if (now == nullptr || now->measured == 0) {
        f.verdict = judged_verdict::not_measured;
        return false;
    }
    const figure_stats& c = now->*member_of(metric);
    f.current = c.median;
    // Divides by the baseline's median, so callers must have skipped baselines that are not
    // positive.
    f.change_pct = (c.median - b.median) / b.median * 100.0;
    // Lower latency is better; higher MB/s and IOPS are.
    f.worse_pct = metric == judged_metric::lat_us ? f.change_pct : -f.change_pct;
    return true;
}

void passes_verdict(judged_figure& f, const figure_stats& b, const figure_stats& c,
                    double tolerance_pct) {
    // The wider of the two spreads and the tolerance sets one bound for both directions. With a
    // tolerance of 5% and spreads of 3% and 8% the bound is 8%: 7% worse passes, 9% worse is a
    // regression. A change equal to the bound is neither regression nor improvement.
    f.noise_pct = std::max(relative_spread_pct(b), relative_spread_pct(c));
    double bound = std::max(tolerance_pct, f.noise_pct);
    f.sees_pct = bound;
    if (f.worse_pct > bound)
        f.verdict = judged_verdict::regression;
    else if (-f.worse_pct > bound)
        f.verdict = judged_verdict::improvement;
}

// Three parts read "a, b and c", two read "a and b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Passes between 95 and 105 around a median of 100 give 10. A median that is not positive gives 0
// and so adds no noise.
double relative_spread_pct(const figure_stats& stats) {
    return stats.median > 0.0 ? (stats.max - stats.min) / stats.median * 100.0 : 0.0;
}

// Doubles high until it lies beyond the wanted probability, then halves the interval. For p =
// 0.975 and df = 10, high goes 1, 2, 4 and the search closes on about 2.228. A p outside 0.5 to 1,
// or df below 1, gives 0 and so no margin at all.
double student_t_quantile(double p, int df) {
    if (df < 1 || !(p > 0.5 && p < 1.0)) return 0.0;
    double low = 0.0, high = 1.0;
    while (student_t_cdf(high, df) < p && high < 1e12) high *= 2.0;
    for (int i = 0; i < 200 && high - low > 1e-10 * high; ++i) {
        double mid = (low + high) / 2.0;
        (student_t_cdf(mid, df) < p ? low : high) = mid;
    }
    return (low + high) / 2.0;
}

// Walks the baseline, so a test that just the new run has is not judged. A test the baseline did
// not measure is left out, while one the new run did not measure is kept and counted as not
// measured.
judgement judge_runs(const std::vector<test_summary>& baseline,
                     const std::vector<test_summary>& current, double tolerance_pct) {
    judgement out;
    out.tolerance_pct = tolerance_pct;
    for (const test_summary& base : baseline) {
        if (base.measured == 0) continue;
        const test_summary* now = test_of(current, base.test);
        for (judged_metric metric : METRICS) {
            if ((base.*member_of(metric)).median <= 0.0) continue;
            judged_figure f;
            if (figure_start(base, now, metric, f))
                passes_verdict(f, base.*member_of(metric), now->*member_of(metric), tolerance_pct);
            count(out, f);
            out.figures.push_back(f);
        }
    }
    return out;
}

// The baseline supplies the centre and the noise runs supply the scatter. The history figures are
// worked out as logarithms, so that equal ratios weigh the same at any speed, and turned back into
// percent for the result.
judgement judge_history(const std::vector<test_summary>& baseline,
                        const std::vector<std::vector<test_summary>>& noise,
                        const std::vector<test_summary>& current,
                        const history_rule_settings& settings) {
    judgement out;
    out.rule = judgement_rule::history;
    out.tolerance_pct = settings.tolerance_pct;
    out.false_alarm_pct = settings.false_alarm_pct;
    out.noise_runs = static_cast<int>(noise.size());
    out.looks = std::max(1, settings.looks);
    // The allowed rate is divided by the tests and by the looks, which keeps the chance of a false
    // alarm anywhere within it. At 5% with 4 tests and 2 looks, alpha is 0.05 / 4 / 2 = 0.00625.
    // The lower limit of 1 avoids a division by zero for an empty baseline.
    int tests = 0;
    for (const test_summary& base : baseline) tests += base.measured > 0 ? 1 : 0;
    // The figures of one test move together; the gate's rate is shared by its tests and looks.
    double alpha = settings.false_alarm_pct / 100.0 / std::max(1, tests) / out.looks;
    for (const test_summary& base : baseline) {
        if (base.measured == 0) continue;
        const test_summary* now = test_of(current, base.test);
        for (judged_metric metric : METRICS) {
            const figure_stats& b = base.*member_of(metric);
            if (b.median <= 0.0) continue;
            judged_figure f;
            // figure_start has to come first, as it fills in f.current. A measured figure of 0 or
            // less has no logarithm, so it goes to the passes rule.
            if (!figure_start(base, now, metric, f) || f.current <= 0.0) {
                if (f.verdict != judged_verdict::not_measured)
                    passes_verdict(f, b, now->*member_of(metric), settings.tolerance_pct);
                count(out, f);
                out.figures.push_back(f);
                continue;
            }
            // Each run's figure is the median of its passes: how those scatter from run to run,
            // and within runs how the passes do (their range, all that a summary keeps).
            std::vector<double> logs;
            double within_sum = 0.0;
            int within_runs = 0;
            std::vector<double> passes_per_run;
            // Adds one run's estimate of the variance among its passes. Three passes from 95 to
            // 105 give log(105 / 95) = 0.100, and over the expected range of 1.693 a deviation of
            // 0.059. One pass has no range and a minimum of 0 no logarithm; such runs add nothing.
            auto within = [&](const test_summary& s) {
                const figure_stats& st = s.*member_of(metric);
                if (s.measured < 2 || st.min <= 0.0) return;
                within_sum += std::pow(std::log(st.max / st.min) / expected_range(s.measured), 2);
                ++within_runs;
            };
            for (const std::vector<test_summary>& run : noise) {
                const test_summary* s = test_of(run, base.test);
                double median =
                    s == nullptr || s->measured == 0 ? 0.0 : (s->*member_of(metric)).median;
                // A stored run without this figure is passed over, so the count that matters from
                // here on is logs.size(), which can be below noise_runs.
                if (median <= 0.0) continue;
                logs.push_back(std::log(median));
                passes_per_run.push_back(s->measured);
                within(*s);
            }
            const figure_stats& c = now->*member_of(metric);
            // One median shows no scatter. This figure is then judged by the passes rule although
            // the judgement as a whole keeps the history rule.
            if (logs.size() < 2) {
                passes_verdict(f, b, c, settings.tolerance_pct);
                count(out, f);
                out.figures.push_back(f);
                continue;
            }
            int df = static_cast<int>(logs.size()) - 1;
            double run_var = std::pow(sample_sd(logs), 2);
            double own_var = 0.0;  // the new run's passes alone
            if (now->measured >= 2 && c.min > 0.0)
                own_var = std::pow(std::log(c.max / c.min) / expected_range(now->measured), 2);
            // The new run joins the pooled estimate here, while own_var keeps its passes apart, so
            // that an unusually restless new run can still widen the noise by itself.
            within(*now);
            double pass_var = within_runs > 0 ? within_sum / within_runs : 0.0;
            int stored_passes = static_cast<int>(median_of(passes_per_run) + 0.5);
            // The variance of a median of n passes, from that of one pass: 5 passes leave 0.314 of
            // it, 2 passes leave half. A count of 0 leaves the variance as it is.
            auto of_median = [](double var, int n) {
                return n > 0 ? var * median_variance_factor(n) / n : var;
            };
            // What runs differ by beyond their passes' scatter stays however many passes are
            // taken; the rest narrows with more passes of the new run.
            double between_var = std::max(0.0, run_var - of_median(pass_var, stored_passes));
            // Say runs vary by 0.0004 and passes by 0.0009, with 5 stored passes. These explain
            // 0.000283, so 0.000117 lies between runs; 10 new passes add 0.000141, making
            // 0.000258. The larger of this and the new run's own scatter is taken. The difference
            // above is held at 0 because an estimate from few runs can fall below the passes'
            // share.
            double new_var = std::max(between_var + of_median(pass_var, now->measured),
                                      of_median(own_var, now->measured));
            // The baseline is uncertain too: its share is that of a median over centre_runs runs.
            // With a centre of one run the full run-to-run variance is added.
            int centre = std::max(1, settings.centre_runs);
            double se = std::sqrt(new_var + of_median(run_var, centre));
            // The quantile grows as stored runs get fewer, so a short history needs a larger
            // change. At df = 4 and alpha = 0.01 it is 3.747; with se = 0.02 the bound is 0.075,
            // or 7.2% in MB/s.
            double bound = student_t_quantile(1.0 - alpha, df) * se;
            double tolerance = log_of_worse_pct(metric, settings.tolerance_pct);
            double worse = worse_log(metric, f.baseline, f.current);
            f.noise_pct = worse_pct_of_log(metric, bound);
            // A slowdown right at the limit would be caught about half the time. The second
            // quantile moves the true change far enough beyond the limit for it to be caught at
            // the DETECTION_PCT rate.
            double seen =
                std::max(bound, tolerance) + student_t_quantile(DETECTION_PCT / 100.0, df) * se;
            f.sees_pct = std::isfinite(seen) ? worse_pct_of_log(metric, seen) : 100.0;
            bool matters = std::fabs(f.change_pct) > settings.tolerance_pct;
            // A regression must exceed both the noise and the tolerance. With se = 0.02, a bound
            // of 0.075 and a tolerance of 5%, a loss of 6% in MB/s is 0.062 on the log scale:
            // above the tolerance and one standard error but inside the noise, so it is marked
            // unsure and not failed.
            if (worse > bound && f.worse_pct > settings.tolerance_pct)
                f.verdict = judged_verdict::regression;
            else if (-worse > bound && matters)
                f.verdict = judged_verdict::improvement;
            else
                f.unsure = f.worse_pct > settings.tolerance_pct && worse > se;
            count(out, f);
            out.figures.push_back(f);
        }
    }
    return out;
}

// Runs count equally, however many passes they had. The minimum and maximum become those of the
// runs' medians, so relative_spread_pct on the result gives the spread between runs and not
// between passes.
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
                // The first median replaces the initial value, which would otherwise stand as the
                // minimum. The push therefore comes after both lines.
                m.min = medians.empty() ? median : std::min(m.min, median);
                m.max = medians.empty() ? median : std::max(m.max, median);
                medians.push_back(median);
                // Added for one metric alone, as the loop over metrics would otherwise count the
                // passes three times.
                if (metric == judged_metric::mbps) merged.measured += s->measured;
            }
            m.median = median_of(medians);
            m.best = m.median;
            any = any || !medians.empty();
        }
        if (any) out.push_back(merged);
    }
    return out;
}

std::string judgement_rule_text(const judgement& j) {
    std::string tolerance = number("%g", j.tolerance_pct);
    if (j.rule == judgement_rule::passes)
        return "One baseline run: only the passes of the two runs tell the noise. Each figure is "
               "the median over the passes; MB/s and IOPS are better higher, latency lower. A "
               "figure is a regression when it is worse than the baseline by more than both "
               "the tolerance (" +
               tolerance +
               "%) and the noise: the wider relative spread, (max - min) / median, of the "
               "baseline's and the new run's passes. A figure better by as much is an "
               "improvement, which never fails.";
    // Counts a test wherever the number differs from the figure before, which is right because the
    // judges keep a test's figures together. Figures that were not measured count as well, as they
    // do in the split of the rate.
    int tests = 0;
    for (size_t i = 0; i < j.figures.size(); ++i)
        if (i == 0 || j.figures[i].test != j.figures[i - 1].test) ++tests;
    std::vector<std::string> sharing;
    if (tests > 1) sharing.push_back("its " + std::to_string(tests) + " tests");
    if (j.looks > 1) sharing.push_back("the " + std::to_string(j.looks) + " looks of --retry");
    std::string split = sharing.empty() ? "" : ": " + joined(sharing) + " share it";
    return "The noise is how the medians of " + plural(j.noise_runs, "stored run", "stored runs") +
           " like this one scatter from run to run, widened when this run's passes scatter "
           "more. Each figure is the median over the passes, compared on the log scale with "
           "the baseline's; MB/s and IOPS are better higher, latency lower. A figure is a "
           "regression when it is worse by more than the tolerance (" +
           tolerance +
           "%, the smallest change that matters) and by more than the noise reaches by chance "
           "at a false-alarm rate of " +
           number("%g", j.false_alarm_pct) + "% (one-sided, for the whole gate" + split +
           "). A figure better by as much is an improvement, which never fails.";
}

// One measured figure whose noise exceeds the tolerance is enough: a change of just the tolerance
// could not be told from chance there. Unmeasured figures have no noise to compare.
bool judgement_blind(const judgement& j) {
    for (const judged_figure& f : j.figures)
        if (f.verdict != judged_verdict::not_measured && f.noise_pct > j.tolerance_pct) return true;
    return false;
}

// The outer loop has no step of its own; the inner one moves i past the figures of one test and
// takes at least the one it starts on. A test without measured figures gets no sentence. The test
// number is used directly as an index into TEST_CATALOGUE, so it must be valid there.
std::vector<std::string> judgement_sight_text(const judgement& j) {
    std::vector<std::string> out;
    for (size_t i = 0; i < j.figures.size();) {
        int test = j.figures[i].test;
        std::vector<std::string> parts;
        for (; i < j.figures.size() && j.figures[i].test == test; ++i) {
            const judged_figure& f = j.figures[i];
            if (f.verdict == judged_verdict::not_measured) continue;
            parts.push_back(number("%.1f%%", f.sees_pct) + " of " + judged_metric_name(f.metric));
        }
        if (parts.empty()) continue;
        std::string name = TEST_CATALOGUE[test].label;
        out.push_back(
            j.rule == judgement_rule::history
                ? name + ": with this history the gate sees slowdowns beyond " + joined(parts) +
                      " (each caught " + number("%g", DETECTION_PCT) + " times in 100)."
                : name + ": with one baseline run the gate flags slowdowns beyond " +
                      joined(parts) + "; how often it catches them the passes cannot tell.");
    }
    if (j.rule == judgement_rule::history && judgement_blind(j))
        out.push_back("This history is too short or too noisy to see a change of the tolerance (" +
                      number("%g", j.tolerance_pct) +
                      "%): more stored runs or more passes narrow the noise.");
    return out;
}

// These keys are separate from the wording of judged_metric_name: the same metric is "lat_us" here
// and "latency" there.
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

// An unchanged verdict covers unsure figures as well; the doubt is in the figure's own flag and
// does not show in this name.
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

const char* judgement_rule_key(judgement_rule rule) {
    return rule == judgement_rule::history ? "history" : "passes";
}
