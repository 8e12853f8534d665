// Many hosts' runs side by side: per test the fleet's median, each host's difference from it, and
// the hosts outside the fleet's spread.
#ifndef KVDISKBENCH_FLEET_H
#define KVDISKBENCH_FLEET_H

#include <string>
#include <vector>

#include "history_store.h"
#include "render.h"

// Hosts that a test needs before any of them is flagged: with fewer, quartiles say nothing.
constexpr int FLEET_FEWEST_TO_JUDGE = 4;
// How far beyond the quartiles a host must lie, in interquartile ranges of log MB/s.
constexpr double FLEET_FENCE_IQR = 1.5;
// Closer to the median than this is never flagged, so that a fleet of equal disks does not flag
// its own noise.
constexpr double FLEET_SMALLEST_FLAGGED_PCT = 10.0;

struct fleet_member {
    int64_t id = 0;
    std::string name;  // the run's label, else its host's name; with the directory when the host
                       // has several
    std::string host;
    std::string dir;
    std::string started_utc;
    run_outcome outcome = run_outcome::done;
};

struct fleet_cell {
    bool measured = false;
    double mbps = 0.0;      // best of the run's passes
    double diff_pct = 0.0;  // from the fleet's median
    bool outlier = false;
    bool low = false;  // outlier below the fleet
};

struct fleet_test {
    int test = 0;
    int hosts = 0;  // measured it
    double median = 0.0;
    double q1 = 0.0;
    double q3 = 0.0;
    bool judged = false;     // enough hosts for flags
    double low_fence = 0.0;  // MB/s; below it (and far enough from the median) is flagged
    double high_fence = 0.0;
};

struct fleet_report {
    std::vector<fleet_member> members;           // by name
    std::vector<fleet_test> tests;               // chosen in any run, in catalogue order
    std::vector<std::vector<fleet_cell>> cells;  // [member][index into tests]
    int older_left_out = 0;  // runs of a host and directory that a newer run in the set replaced
};

// The runs as history_query gives them, newest first; the newest of each host and directory counts.
fleet_report fleet_build(const std::vector<history_entry>& runs);

std::string render_fleet(const fleet_report& report, render_format format);
std::string render_fleet_text(const fleet_report& report);

#endif
