// Why a run's figures may not measure what they seem to: each rule reads the record (its volume,
// its passes, its tests' temperatures) and what the machine says while it runs.
#ifndef KVDISKBENCH_RUN_WARNINGS_H
#define KVDISKBENCH_RUN_WARNINGS_H

#include <string>
#include <vector>

#include "host_probes.h"
#include "run_record.h"
#include "steady_state.h"
#include "sysfs_device.h"

// A device is busy with others' I/O when it completed more bytes during a test than the test moved
// by over this share of the test's bytes and this many bytes at least; its counters disagree with
// the run when it completed less than this share of the bytes the test moved in its direction.
constexpr double DEVICE_BUSY_SHARE = 0.5;
constexpr double DEVICE_BUSY_FLOOR_BYTES = 64.0 * (1 << 20);
constexpr double COUNTERS_SEEN_SHARE = 0.5;

// Passes needed before their spread says anything.
constexpr int STEADY_PASSES = 3;
// A test's passes are unstable when their MB/s range exceeds this share of their mean, or when
// the least-squares line through them changes by more than TREND from first to last pass.
constexpr double UNSTABLE_RANGE_PCT = STEADY_RANGE_PCT;
constexpr double UNSTABLE_TREND_PCT = STEADY_TREND_PCT;
// The first pass drifts when it lies outside the others' range by more than their width and by
// more than this share of their median.
constexpr double DRIFT_FLOOR_PCT = 10.0;

// What the rules need beyond the record.
struct warning_probes {
    std::string wine_version;         // empty unless the Windows build runs under Wine
    device_temperature temperature;   // its limit_c is the threshold the device states
    std::vector<loop_backing> loops;  // the loop devices under the volume, followed down
};

// The probes of this machine for the record's volume.
warning_probes warning_probes_read(const run_record& record);

// Every warning that applies, at most one per code, in the order of the codes: memory_fs,
// buffered_loop, emulated_windows, volatile_write_cache, compressing_fs, beyond_interface,
// device_busy, counters_disagree, unstable_passes, first_pass_drift, thermal.
std::vector<run_warning> run_warnings_detect(const run_record& record,
                                             const warning_probes& probes);

// A test's MB/s in each pass that measured it, in pass order.
std::vector<double> pass_mbps(const run_record& record, int test);

#endif
