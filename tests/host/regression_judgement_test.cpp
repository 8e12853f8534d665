// The history's rule: its quantiles, its verdicts on known figures, and how often it is wrong on
// many simulated gates of a device whose noise is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "record_fixture.h"
#include "regression_judgement.h"

namespace {

// One test's summary of passes whose MB/s are given; IOPS and latency follow from it, as a
// fixed block size and queue depth make them.
std::vector<test_summary> summary_of(std::vector<double> mbps) {
    std::sort(mbps.begin(), mbps.end());
    size_t n = mbps.size();
    double median = n % 2 ? mbps[n / 2] : (mbps[n / 2 - 1] + mbps[n / 2]) / 2;
    test_summary s;
    s.test = 0;
    s.measured = static_cast<int>(n);
    s.mbps = {mbps.back(), median, mbps.front(), mbps.back()};
    s.iops = {mbps.back() * 10, median * 10, mbps.front() * 10, mbps.back() * 10};
    s.lat_us = {1000 / mbps.back(), 1000 / median, 1000 / mbps.back(), 1000 / mbps.front()};
    return {s};
}

struct history {
    std::vector<std::vector<test_summary>> runs;
    std::vector<test_summary> baseline;
};

history history_of(const std::vector<std::vector<double>>& runs) {
    history h;
    for (const std::vector<double>& passes : runs) h.runs.push_back(summary_of(passes));
    h.baseline = baseline_of_runs(h.runs);
    return h;
}

judgement judge(const history& h, const std::vector<double>& passes, int looks = 1) {
    history_rule_settings s;
    s.looks = looks;
    s.centre_runs = static_cast<int>(h.runs.size());
    return judge_history(h.baseline, h.runs, summary_of(passes), s);
}

}  // namespace

TEST(RegressionJudgement, StudentQuantilesMatchTheTables) {
    struct row {
        double p;
        int df;
        double t;
    };
    const row rows[] = {{0.99, 4, 3.747},  {0.95, 4, 2.132},  {0.975, 1, 12.706},
                        {0.995, 2, 9.925}, {0.99, 30, 2.457}, {0.95, 1000, 1.646}};
    for (const row& r : rows)
        EXPECT_NEAR(student_t_quantile(r.p, r.df), r.t, 2e-3) << r.p << " " << r.df;
}

// Five stored runs of three passes each, and a new run: each case's verdict on MB/s and what the
// gate says it can see.
TEST(RegressionJudgement, HistoryRuleVerdicts) {
    // Runs within 0.4 % of each other, passes within 0.3 %.
    history steady = history_of({{100.0, 100.2, 99.9},
                                 {100.3, 100.1, 100.4},
                                 {99.8, 99.9, 100.0},
                                 {100.1, 100.0, 100.2},
                                 {99.9, 100.1, 99.8}});
    // Runs 10 % apart.
    history noisy = history_of({{100.0, 101.0, 99.0},
                                {110.0, 111.0, 109.0},
                                {90.0, 91.0, 89.0},
                                {105.0, 104.0, 106.0},
                                {95.0, 96.0, 94.0}});
    // Runs some 2 % apart: a slowdown of 4 % is neither clear nor nothing.
    history middling = history_of({{100.0, 100.2, 99.8},
                                   {102.0, 102.2, 101.8},
                                   {98.0, 98.2, 97.8},
                                   {101.0, 101.2, 100.8},
                                   {99.0, 99.2, 98.8}});
    struct row {
        const char* name;
        const history& h;
        std::vector<double> passes;
        judged_verdict verdict;
        bool unsure;
        bool blind;
    };
    const row rows[] = {
        {"5% slower, steady", steady, {95.0, 95.1, 94.9}, judged_verdict::regression, false, false},
        // Beyond the noise, yet smaller than the change that matters.
        {"1% slower, steady", steady, {99.0, 99.1, 98.9}, judged_verdict::unchanged, false, false},
        {"5% faster, steady",
         steady,
         {105.0, 105.1, 104.9},
         judged_verdict::improvement,
         false,
         false},
        {"5% slower, noisy", noisy, {95.0, 95.1, 94.9}, judged_verdict::unchanged, false, true},
        // This run's own passes scatter by 60 %: its median says little.
        {"5% slower, wild passes",
         steady,
         {70.0, 95.0, 130.0},
         judged_verdict::unchanged,
         false,
         true},
        {"4% slower, middling",
         middling,
         {96.0, 96.1, 95.9},
         judged_verdict::unchanged,
         true,
         true},
    };
    for (const row& r : rows) {
        judgement j = judge(r.h, r.passes);
        ASSERT_EQ(j.figures.size(), 3u) << r.name;
        const judged_figure& mbps = j.figures[0];
        EXPECT_EQ(mbps.verdict, r.verdict) << r.name;
        // Latency moves the other way and is judged the same.
        EXPECT_EQ(j.figures[2].verdict, r.verdict) << r.name;
        EXPECT_EQ(mbps.unsure, r.unsure) << r.name;
        EXPECT_EQ(judgement_blind(j), r.blind) << r.name;
        EXPECT_EQ(j.rule, judgement_rule::history);
        std::vector<std::string> sight = judgement_sight_text(j);
        ASSERT_FALSE(sight.empty());
        EXPECT_NE(sight[0].find("with this history the gate sees slowdowns beyond"),
                  std::string::npos);
        EXPECT_EQ(sight.back().find("too short or too noisy") != std::string::npos, r.blind)
            << r.name;
        if (r.verdict == judged_verdict::regression) {
            EXPECT_LT(mbps.sees_pct, 5.0) << r.name;
        }
    }
    // A second look costs each look half the rate: the bound widens.
    EXPECT_GT(judge(middling, {96.0, 96.1, 95.9}, 2).figures[0].noise_pct,
              judge(middling, {96.0, 96.1, 95.9}, 1).figures[0].noise_pct);
    // A test that the new run did not measure fails as not measured.
    std::vector<test_summary> none = summary_of({95.0});
    none[0].measured = 0;
    history_rule_settings s;
    s.centre_runs = 5;
    EXPECT_EQ(judge_history(steady.baseline, steady.runs, none, s).not_measured, 3);
}

// Many gates of a simulated device, its passes and runs log-normal: with no change at most about
// the stated 1 % fail, and a slowdown as large as the one that a gate says it sees is caught about
// 95 times in 100. Runs that differ beyond their passes (a new file's placement, another tenant)
// must not raise the false alarms.
TEST(RegressionJudgement, HistoryRuleKeepsItsRates) {
    struct device {
        const char* name;
        double between_sd;  // of a run's level, on the log scale
        double pass_sd;
    };
    const device devices[] = {{"passes only", 0.0, 0.01}, {"runs differ", 0.02, 0.005}};
    constexpr int GATES = 4000;
    for (const device& d : devices) {
        std::mt19937_64 random(42);
        std::normal_distribution<double> unit(0.0, 1.0);
        auto run = [&](double factor) {
            double level = 100.0 * factor * std::exp(d.between_sd * unit(random));
            std::vector<double> passes;
            for (int p = 0; p < 3; ++p)
                passes.push_back(level * std::exp(d.pass_sd * unit(random)));
            return passes;
        };
        int false_alarms = 0, caught = 0, tried = 0;
        std::vector<double> seen;
        for (int g = 0; g < GATES; ++g) {
            std::vector<std::vector<double>> runs;
            for (int i = 0; i < 5; ++i) runs.push_back(run(1.0));
            history h = history_of(runs);
            judgement same = judge(h, run(1.0));
            false_alarms += same.regressions > 0;
            double sees = same.figures[0].sees_pct;
            seen.push_back(sees);
            // The same history against a run slowed by what this gate says it sees.
            if (sees < 50.0) {
                ++tried;
                caught += judge(h, run(1.0 - sees / 100.0)).figures[0].verdict ==
                          judged_verdict::regression;
            }
        }
        double alarm_rate = 100.0 * false_alarms / GATES;
        double catch_rate = 100.0 * caught / std::max(1, tried);
        EXPECT_LE(alarm_rate, 1.5) << d.name;
        EXPECT_GE(catch_rate, 90.0) << d.name;
        EXPECT_GT(tried, GATES * 9 / 10) << d.name;
    }
}
