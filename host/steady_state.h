// Whether a test's figures over its passes have settled: the spread of a window of passes and the
// trend of the least-squares line through them, each against their mean.
#ifndef KVDISKBENCH_STEADY_STATE_H
#define KVDISKBENCH_STEADY_STATE_H

#include <vector>

// The storage industry's rule of a steady state: over a window of five rounds, the range of the
// figure at most 20 % of its mean, and the best-fit line's excursion across the window at most
// 10 % of it.
constexpr int STEADY_WINDOW = 5;
constexpr double STEADY_RANGE_PCT = 20.0;
constexpr double STEADY_TREND_PCT = 10.0;

struct figure_spread {
    double range_pct = 0.0;  // (highest - lowest) / mean
    double trend_pct = 0.0;  // |the least-squares line's change from first to last| / mean
};

// Of two or more values whose mean is above 0; zero otherwise.
figure_spread spread_of(const std::vector<double>& values);

// Whether the values, as a window, meet both bounds.
bool steady_window(const std::vector<double>& values);

// The number of passes after which the last STEADY_WINDOW of values were first steady, 0 never.
int steady_after(const std::vector<double>& values);

#endif
