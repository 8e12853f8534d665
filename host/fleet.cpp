// The fleet's figures. Disks differ by factors rather than by amounts, so the spread is taken on
// the logarithm of MB/s: a host at half the median counts as far off as one at twice it.
#include "fleet.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "device_probe.h"
#include "text.h"

namespace {

constexpr double SMALLEST_MBPS = 0.005;

// Linear interpolation between order statistics; values sorted, not empty.
double quantile(const std::vector<double>& values, double q) {
    double pos = q * static_cast<double>(values.size() - 1);
    size_t below = static_cast<size_t>(std::floor(pos));
    size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (pos - static_cast<double>(below)) * (values[above] - values[below]);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return quantile(values, 0.5);
}

std::string name_of(const history_entry& e) {
    return e.label.empty() ? e.host : e.label;
}

// Per test: the median, the spread and the flags of the hosts that measured it.
void judge(fleet_report& report, size_t t) {
    fleet_test& ft = report.tests[t];
    std::vector<double> mbps, logs;
    for (const auto& row : report.cells) {
        if (!row[t].measured) continue;
        mbps.push_back(row[t].mbps);
        // The reports round to 0.01 MB/s: a test that completed requests at less than that shows
        // 0, which is taken as half the smallest figure they can show.
        logs.push_back(std::log(std::max(row[t].mbps, SMALLEST_MBPS)));
    }
    ft.hosts = static_cast<int>(mbps.size());
    if (mbps.empty()) return;
    std::sort(mbps.begin(), mbps.end());
    ft.median = quantile(mbps, 0.5);
    ft.q1 = quantile(mbps, 0.25);
    ft.q3 = quantile(mbps, 0.75);
    ft.judged = ft.hosts >= FLEET_FEWEST_TO_JUDGE;
    double centre = median_of(logs);
    std::vector<double> deviations;
    for (double l : logs) deviations.push_back(std::fabs(l - centre));
    ft.spread_log = std::max(FLEET_MAD_SCALE * median_of(deviations),
                             std::log1p(FLEET_SPREAD_FLOOR_PCT / 100.0));
    ft.low_fence = std::exp(centre - FLEET_SPREADS * ft.spread_log);
    ft.high_fence = std::exp(centre + FLEET_SPREADS * ft.spread_log);
    for (auto& row : report.cells) {
        fleet_cell& c = row[t];
        if (!c.measured) continue;
        c.diff_pct = ft.median > 0.0 ? (c.mbps - ft.median) / ft.median * 100.0 : 0.0;
        double value = std::max(c.mbps, SMALLEST_MBPS);
        c.outlier = ft.judged && (value < ft.low_fence || value > ft.high_fence);
        c.low = c.outlier && c.mbps < ft.median;
    }
}

// A mount source that names another machine ("nas:/export", "//server/share", Ceph's
// "mon1,mon2:6789:/"): the same text on two hosts is the same file system. A local device's path
// or "tmpfs" is the same text on every host and says nothing.
bool network_source(const std::string& source) {
    if (source.rfind("//", 0) == 0) return source.size() > 2;
    return !source.empty() && source[0] != '/' && source.find(':') != std::string::npos;
}

std::string base_name(const fleet_member& m) {
    size_t colon = m.name.size() > m.dir.size() + 1 && m.name.ends_with(":" + m.dir)
                       ? m.name.size() - m.dir.size() - 1
                       : std::string::npos;
    return m.name.substr(0, colon);
}

}  // namespace

fleet_report fleet_build(const std::vector<history_entry>& runs) {
    fleet_report report;
    std::set<std::pair<std::string, std::string>> seen;
    std::map<std::string, int> dirs_of_name;
    std::vector<const history_entry*> kept;
    for (const history_entry& e : runs) {
        report.run_ids.push_back(e.id);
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
        report.members.push_back(fleet_member{e->id, name, e->host, e->dir, e->started_utc,
                                              e->round, e->outcome,
                                              memory_file_system(e->fs_type)});
    }
    for (int test : chosen) report.tests.push_back(fleet_test{test});
    report.cells.assign(kept.size(), std::vector<fleet_cell>(report.tests.size()));
    for (size_t t = 0; t < report.tests.size(); ++t) {
        for (size_t m = 0; m < kept.size(); ++m)
            for (const test_summary& s : kept[m]->summary) {
                if (s.test != report.tests[t].test || s.measured == 0) continue;
                fleet_cell& c = report.cells[m][t];
                c.measured = true;
                c.mbps = s.mbps.best;
                c.iops = s.iops.best;
                c.lat_us = s.lat_us.best;
            }
        judge(report, t);
    }
    return report;
}

void fleet_note_storage(fleet_report& report, const std::vector<run_storage>& storage) {
    std::map<int64_t, const run_storage*> by_id;
    for (const run_storage& s : storage) by_id[s.id] = &s;
    // What each member stood on, and which hosts stood on each.
    std::map<std::string, std::vector<size_t>> on;
    for (size_t m = 0; m < report.members.size(); ++m) {
        auto it = by_id.find(report.members[m].id);
        if (it == by_id.end()) continue;
        if (network_source(it->second->mount_source))
            on["file system " + it->second->mount_source].push_back(m);
        for (const std::string& serial :
             std::set<std::string>(it->second->serials.begin(), it->second->serials.end()))
            on["device serial " + serial].push_back(m);
    }
    for (auto& [what, members] : on) {
        std::set<std::string> hosts;
        for (size_t m : members) hosts.insert(base_name(report.members[m]));
        // One host's directories are measured one after another, never at the same time.
        if (hosts.size() < 2) continue;
        bool all_placed = true;
        for (size_t m : members) all_placed = all_placed && report.members[m].shares >= 0;
        if (all_placed) continue;
        for (size_t m : members)
            if (report.members[m].shares < 0)
                report.members[m].shares = static_cast<int>(report.shared.size());
        report.shared.push_back(fleet_shared{what, members});
    }
}

void fleet_note_round(fleet_report& report, const round_manifest& manifest) {
    report.round_started_utc = manifest.started_utc;
    report.round_hosts = static_cast<int>(manifest.hosts.size());
    std::set<std::string> with_result;
    for (const fleet_member& m : report.members) with_result.insert(base_name(m));
    for (const round_host& h : manifest.hosts) {
        report.round_with_result += with_result.contains(h.name) ? 1 : 0;
        if (h.state != "measured")
            report.missing.push_back(h);
        else if (!with_result.contains(h.name))
            report.missing.push_back(
                round_host{h.name, h.state,
                           "measured, but no record of it was imported" +
                               (h.why.empty() ? std::string() : " (" + h.why + ")")});
    }
    std::sort(report.missing.begin(), report.missing.end(),
              [](const round_host& a, const round_host& b) { return a.name < b.name; });
}

store_result fleet_report_read(history_store& store, history_filter filter, fleet_report& out) {
    bool chosen = !filter.ids.empty() || !filter.name_glob.empty() || !filter.since_utc.empty() ||
                  !filter.round.empty() || filter.last_import;
    if (!chosen) {
        store_result latest = history_latest_round(store, filter.round);
        if (!latest.ok()) return latest;
        filter.last_import = filter.round.empty();
    }
    std::vector<history_entry> runs;
    store_result r = history_query(store, filter, runs);
    if (!r.ok()) return r;
    out = fleet_build(runs);
    std::vector<int64_t> ids;
    for (const fleet_member& m : out.members) ids.push_back(m.id);
    std::vector<run_storage> storage;
    r = history_storage(store, ids, storage);
    if (!r.ok()) return r;
    fleet_note_storage(out, storage);
    out.round = filter.round;
    // Narrowed by anything else, the round's list of hosts would not be the hosts shown.
    bool whole_round = filter.ids.empty() && filter.name_glob.empty() && filter.since_utc.empty();
    if (!filter.round.empty() && whole_round) {
        round_manifest manifest;
        bool found = false;
        r = history_round(store, filter.round, manifest, found);
        if (!r.ok()) return r;
        if (found) fleet_note_round(out, manifest);
    }
    return store_result{};
}
