// The steady-state rule over a test's figures, pass by pass.
#include "steady_state.h"

#include <algorithm>
#include <cmath>
#include <numeric>

figure_spread spread_of(const std::vector<double>& v) {
    if (v.size() < 2) return {};
    double n = static_cast<double>(v.size());
    double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
    // Written as a negation so that a NaN mean also returns here, before it can be a divisor.
    if (!(mean > 0.0)) return {};
    double x_mean = (n - 1.0) / 2.0, num = 0.0, den = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        double dx = static_cast<double>(i) - x_mean;
        num += dx * (v[i] - mean);
        den += dx * dx;
    }
    auto [low, high] = std::minmax_element(v.begin(), v.end());
    // Slope times the n - 1 steps between first and last: 90, 95, 100, 105, 110 has slope 50 / 10
    // = 5, a change of 20, so 20 % of the mean.
    double change = den > 0.0 ? num / den * (n - 1.0) : 0.0;
    return figure_spread{(*high - *low) / mean * 100.0, std::fabs(change) / mean * 100.0};
}

bool steady_window(const std::vector<double>& v) {
    if (v.size() < 2) return false;
    figure_spread s = spread_of(v);
    // The sum must be tested too, since spread_of gives zeros for a mean not above 0, which would
    // meet both bounds.
    return s.range_pct <= STEADY_RANGE_PCT && s.trend_pct <= STEADY_TREND_PCT &&
           std::accumulate(v.begin(), v.end(), 0.0) > 0.0;
}

int steady_after(const std::vector<double>& v) {
    // Windows overlap, moving one pass at a time; fewer than STEADY_WINDOW values skip the loop.
    for (size_t end = STEADY_WINDOW; end <= v.size(); ++end)
        if (steady_window(std::vector<double>(v.begin() + static_cast<long>(end - STEADY_WINDOW),
                                              v.begin() + static_cast<long>(end))))
            return static_cast<int>(end);
    return 0;
}
