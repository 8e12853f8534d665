// Many hosts' runs side by side: per test the fleet's median, each host's difference from it, and
// the hosts far from the rest; with a round, the hosts of its inventory that have no result.
#ifndef KVDISKBENCH_FLEET_H
#define KVDISKBENCH_FLEET_H

#include <string>
#include <vector>

#include "history_store.h"
#include "render.h"
#include "round_manifest.h"

// The rule for a flag, per test, on the logarithm of MB/s (disks differ by factors): a host is
// flagged when it lies more than FLEET_SPREADS spreads from the median, the spread being
// FLEET_MAD_SCALE times the median absolute deviation (the standard deviation's equal for normal
// noise), but never less than the log of 1 + FLEET_SPREAD_FLOOR_PCT %, so that a fleet of equal
// disks does not flag its own noise. Median and MAD ignore the hosts that are far off, so one of
// them cannot widen the line it is judged by, as quartiles of five hosts do.
constexpr int FLEET_FEWEST_TO_JUDGE = 3;  // with two, neither is the odd one
constexpr double FLEET_SPREADS = 3.0;
constexpr double FLEET_MAD_SCALE = 1.4826;
constexpr double FLEET_SPREAD_FLOOR_PCT = 10.0;

struct fleet_member {
    int64_t id = 0;
    std::string name;  // the run's label, else its host's name; with the directory when the host
                       // has several
    std::string host;
    std::string dir;
    std::string started_utc;
    std::string round;
    run_outcome outcome = run_outcome::done;
    bool memory = false;  // its directory was on a memory file system
    int shares = -1;      // index into fleet_report::shared, -1 when it shares with none
};

struct fleet_cell {
    bool measured = false;
    double mbps = 0.0;  // of the run's best pass
    double iops = 0.0;
    double lat_us = 0.0;    // mean latency
    double diff_pct = 0.0;  // MB/s from the fleet's median
    bool outlier = false;
    bool low = false;  // outlier below the fleet
};

struct fleet_test {
    int test = 0;
    int hosts = 0;  // measured it
    double median = 0.0;
    double q1 = 0.0;
    double q3 = 0.0;
    double spread_log = 0.0;  // the spread the rule used, floor included
    bool judged = false;      // enough hosts for flags
    double low_fence = 0.0;   // MB/s; below it is flagged
    double high_fence = 0.0;
};

// Hosts that measured on the same storage: the same device serial or network file system.
struct fleet_shared {
    std::string what;  // "device serial S" or "file system SOURCE"
    std::vector<size_t> members;
};

struct fleet_report {
    std::vector<fleet_member> members;           // by name
    std::vector<fleet_test> tests;               // chosen in any run, in catalogue order
    std::vector<std::vector<fleet_cell>> cells;  // [member][index into tests]
    int older_left_out = 0;  // runs of a host and directory that a newer run in the set replaced
    std::vector<int64_t> run_ids;  // every run chosen, those replaced too
    std::string round;             // the round shown, empty when the runs were chosen otherwise
    std::string round_started_utc;
    int round_hosts = 0;              // in the round's manifest, 0 without one
    int round_with_result = 0;        // of them, those with a run in the report
    std::vector<round_host> missing;  // the manifest's hosts without a result, by name
    std::vector<fleet_shared> shared;
};

// The runs as history_query gives them, newest first; the newest of each host and directory counts.
fleet_report fleet_build(const std::vector<history_entry>& runs);
// Names the members that measured on storage they share.
void fleet_note_storage(fleet_report& report, const std::vector<run_storage>& storage);
// Takes the round's manifest: the hosts it lists that have no run in the report, or that it says
// were not measured.
void fleet_note_round(fleet_report& report, const round_manifest& manifest);

// The report of the runs that filter chooses; with none of ids, name, since, round and
// last_import set, the latest round, or the latest import when no run has a round.
store_result fleet_report_read(history_store& store, history_filter filter, fleet_report& out);

// The rule for a flag, in words a reader can weigh a flag by.
std::string fleet_rule_text();
// One sentence per flagged host: how far off it is, in which tests, and what to do about it.
std::vector<std::string> fleet_flag_notes(const fleet_report& report);

std::string render_fleet(const fleet_report& report, render_format format);
// The picture drawn for a width in pixels, so that its text keeps its size where it is shown:
// below FLEET_SVG_NARROW each host's figures stack over its bar. The export is FLEET_SVG_WIDTH.
constexpr int FLEET_SVG_WIDTH = 1100;
constexpr int FLEET_SVG_NARROW = 800;
constexpr int FLEET_SVG_LEAST = 240;
constexpr int FLEET_SVG_MOST = 4000;
std::string render_fleet_svg(const fleet_report& report, int width);
// For a terminal of that many columns (0: any width): test columns that do not fit are left out
// from the last, and named.
std::string render_fleet_text(const fleet_report& report, size_t columns = 0);

#endif
