// One run of the benchmark as plain records: what was measured, on what, with which settings,
// every pass's library report unchanged, a summary per test and the live samples seen.
#ifndef KVDISKBENCH_RUN_RECORD_H
#define KVDISKBENCH_RUN_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_probe.h"
#include "host_status.h"
#include "run_fingerprint.h"
#include "setting_defaults.h"
#include "test_catalogue.h"

// Written into every record; a reader refuses records of a newer major schema.
constexpr int RUN_RECORD_SCHEMA = 1;

struct host_info {
    std::string name;
    std::string os;  // "Linux 6.1.0-18-amd64" or "Windows 10.0.19045"
    int cpu_count = 0;
};

struct run_settings {
    std::string dir;
    int size_mib = DEFAULT_SIZE_MIB;
    int test_mask = DEFAULT_TEST_MASK;
    int duration_s = DEFAULT_DURATION_S;
    int passes = DEFAULT_PASSES;
    // At most this many passes, ending once every test's last five are steady (passes then
    // counts those run); 0: the passes asked for.
    int until_steady = 0;
};

// Live MB/s as the host saw it while a test ran.
struct throughput_sample {
    int pass = 0;      // 0-based
    int test = 0;      // catalogue index 0 to 7
    double t_s = 0.0;  // seconds since the start of this test in this pass
    double mbps = 0.0;
};

struct figure_stats {
    double best = 0.0;  // of the pass with the highest MB/s
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
};

// Over the passes in which the test finished with a measurement.
struct test_summary {
    int test = 0;
    int measured = 0;  // passes that measured it; the figures are 0 when none did
    figure_stats mbps;
    figure_stats iops;
    figure_stats lat_us;
    int missed = 0;  // passes that finished without a figure for it: no request completed in time
    // With until_steady: the passes after which its last five were first steady (0 never), and
    // whether the last five of the run are.
    int steady_after = 0;
    bool steady = false;
};

// Why a figure may not measure what it seems to: a short stable code and a sentence for a person.
struct run_warning {
    std::string code;  // lower case and underscores, such as "memory_fs"
    std::string text;
};

// What one test of one pass cost this process and how warm the device was around it.
struct test_cost {
    int pass = 0;  // 0-based
    int test = 0;  // catalogue index
    double cpu_user_s = 0.0;
    double cpu_system_s = 0.0;
    std::optional<double> temp_before_c;  // none when the device has no sensor
    std::optional<double> temp_after_c;
    // What each device at the bottom of the volume completed during the test, by its own
    // counters; empty where none can be read.
    std::vector<device_counts> device_counters = {};
};

// How the run ended.
enum class run_outcome { done, cancelled, failed };

struct run_record {
    int schema = RUN_RECORD_SCHEMA;
    int64_t id = 0;           // the history store's id, 0 when not stored
    std::string uid;          // 32 hex digits, the same wherever the record is copied to
    std::string label;        // the name the run was given, such as an inventory's host name
    std::string round;        // the fleet round it belongs to, empty when none
    std::string started_utc;  // "2026-12-22T20:33:00Z"
    double elapsed_s = 0.0;
    run_outcome outcome = run_outcome::done;
    std::string error;  // the library's error text, or why the run could not start
    std::string library_version;
    host_info host;
    run_settings settings;
    volume_info volume;
    std::vector<std::string> passes;    // the library's result reports, byte for byte
    std::vector<test_summary> summary;  // one per chosen test, in catalogue order
    std::vector<run_warning> warnings;  // in the order they are detected
    std::vector<test_cost> tests;       // each test of each pass that started, in run order
    // What the figures can be compared with; computed from the rest for a record without one.
    run_fingerprint fingerprint;
    std::vector<throughput_sample> samples;
};

// The values a new record starts with: host, library version, start time, settings, the
// fingerprint, the probe of settings.dir (a failed probe leaves dir_given set and its error as
// no_device_reason) and the warnings that the probe alone gives.
run_record run_record_new(const run_settings& settings);

// A new record's uid: 128 random bits.
std::string run_record_new_uid();
// A uid for a record that was written without one, taken from what it measured, so that the same
// record gets the same uid wherever it is read.
std::string run_record_content_uid(const run_record& record);

// Whether text can name a round: 1 to 64 of A-Z a-z 0-9 . _ : - (a time or an inventory's name).
bool round_id_valid(const std::string& text);
// Whether text is a moment that exists, as "YYYY-MM-DDTHH:MM:SSZ" (utc_now_text writes it so).
bool utc_text_valid(const std::string& text);

// Recomputes summary from passes.
void run_record_summarise(run_record& record);

// How many passes measured anything: a pass cancelled before its first test ends measured nothing.
int run_record_passes_measured(const run_record& record);

// The summary of one test, or nullptr when it was not chosen.
const test_summary* run_record_test(const run_record& record, int test);

const char* run_outcome_name(run_outcome outcome);           // "done", "cancelled", "failed"
run_outcome run_outcome_from_name(const std::string& name);  // failed for any other name

// Whether the record's directory was on a RAM-backed file system: its figures measure memory.
bool run_record_measures_memory(const run_record& record);

// The record as JSON text (indent < 0: one line). Passes are embedded as the library wrote them.
std::string run_record_to_json(const run_record& record, int indent = 2);

// How closely a record is read: one that this program stored needs only values of the right type;
// one from elsewhere must hold nothing that a real run does not write (a figure that is negative
// or not finite, a setting out of its range, a start time in another form, a sample of a pass or
// test that the run did not have).
enum class record_reading { stored, foreign };

// Reads a record; a record written without a uid keeps an empty one. Fails, naming the field, when
// the text is not a record this program can read, nests too deep, or (foreign) holds a value that
// no run writes. Nothing throws.
host_status run_record_from_json(const std::string& text, run_record& out,
                                 record_reading reading = record_reading::stored);

// Reads one pass's text as the library's report of a session that ended, as a record's passes are
// read (field names it "passes[index]"): a stored pass kept apart from its record is as checked as
// one inside it, so that no number in it reaches a conversion it does not fit.
host_status run_record_pass_check(const std::string& text, size_t index,
                                  record_reading reading = record_reading::stored);

// The host this runs on.
host_info host_info_read();

// Now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_text();

#endif
