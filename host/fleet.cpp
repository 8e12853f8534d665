// The fleet's figures. Disks differ by factors rather than by amounts, so the spread is taken on
// the logarithm of MB/s: a host at half the median counts as far off as one at twice it.
#include "fleet.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

constexpr double SMALLEST_MBPS = 0.005;

// Linear interpolation between order statistics; values sorted, not empty.
double quantile(const std::vector<double>& values, double q) {
    double pos = q * static_cast<double>(values.size() - 1);
    size_t below = static_cast<size_t>(std::floor(pos));
    size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (pos - static_cast<double>(below)) * (values[above] - values[below]);
}

std::string name_of(const history_entry& e) {
    return e.label.empty() ? e.host : e.label;
}

}  // namespace

fleet_report fleet_build(const std::vector<history_entry>& runs) {
    fleet_report report;
    std::set<std::pair<std::string, std::string>> seen;
    std::map<std::string, int> dirs_of_name;
    std::vector<const history_entry*> kept;
    for (const history_entry& e : runs) {
        if (!seen.insert({name_of(e), e.dir}).second) {
            ++report.older_left_out;
            continue;
        }
        ++dirs_of_name[name_of(e)];
        kept.push_back(&e);
    }
    std::sort(kept.begin(), kept.end(), [](const history_entry* a, const history_entry* b) {
        return name_of(*a) != name_of(*b) ? name_of(*a) < name_of(*b) : a->dir < b->dir;
    });
    std::set<int> chosen;
    for (const history_entry* e : kept) {
        for (const test_summary& s : e->summary) chosen.insert(s.test);
        std::string name = name_of(*e);
        if (dirs_of_name[name] > 1) name += ":" + e->dir;
        report.members.push_back(
            fleet_member{e->id, name, e->host, e->dir, e->started_utc, e->outcome});
    }
    for (int test : chosen) report.tests.push_back(fleet_test{test});
    report.cells.assign(kept.size(), std::vector<fleet_cell>(report.tests.size()));
    for (size_t t = 0; t < report.tests.size(); ++t) {
        fleet_test& ft = report.tests[t];
        std::vector<double> mbps, logs;
        for (size_t m = 0; m < kept.size(); ++m) {
            for (const test_summary& s : kept[m]->summary) {
                if (s.test != ft.test || s.measured == 0) continue;
                report.cells[m][t].measured = true;
                report.cells[m][t].mbps = s.mbps.best;
                mbps.push_back(s.mbps.best);
                // The reports round to 0.01 MB/s: a test that completed requests at less than
                // that shows 0, which is taken as half the smallest figure they can show.
                logs.push_back(std::log(std::max(s.mbps.best, SMALLEST_MBPS)));
            }
        }
        ft.hosts = static_cast<int>(mbps.size());
        if (mbps.empty()) continue;
        std::sort(mbps.begin(), mbps.end());
        std::sort(logs.begin(), logs.end());
        ft.median = quantile(mbps, 0.5);
        ft.q1 = quantile(mbps, 0.25);
        ft.q3 = quantile(mbps, 0.75);
        ft.judged = ft.hosts >= FLEET_FEWEST_TO_JUDGE;
        double lq1 = quantile(logs, 0.25), lq3 = quantile(logs, 0.75);
        ft.low_fence = std::exp(lq1 - FLEET_FENCE_IQR * (lq3 - lq1));
        ft.high_fence = std::exp(lq3 + FLEET_FENCE_IQR * (lq3 - lq1));
        for (auto& row : report.cells) {
            fleet_cell& c = row[t];
            if (!c.measured) continue;
            c.diff_pct = ft.median > 0.0 ? (c.mbps - ft.median) / ft.median * 100.0 : 0.0;
            double value = std::max(c.mbps, SMALLEST_MBPS);
            bool beyond = value < ft.low_fence || value > ft.high_fence;
            c.outlier = ft.judged && beyond && std::fabs(c.diff_pct) > FLEET_SMALLEST_FLAGGED_PCT;
            c.low = c.outlier && c.mbps < ft.median;
        }
    }
    return report;
}
