// Passes of one session each through the public interface: start, poll, sample, cancel, free.
#include "benchmark_run.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "host_probes.h"
#include "kelvoran/diskbench.h"
#include "preflight.h"
#include "preflight_os.h"
#include "run_warnings.h"
#include "setting_limits.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Hands on_test_end each test of the report whose figures are new since the last call, and keeps
// the report that carries them as what the pass has measured: the error report that a failing
// session ends with carries no rows.
void keep_finished_tests(const char* result_json, int pass, unsigned& announced,
                         std::string& measured, const benchmark_callbacks& callbacks) {
    result_report report;
    if (!result_report_read(result_json, report) || !report.error.empty()) return;
    unsigned before = announced;
    for (int test = 0; test < TEST_COUNT; ++test) {
        const test_figures* f = result_figures(report, test);
        if (f == nullptr || !f->done || (announced & (1u << test)) != 0) continue;
        announced |= 1u << test;
        if (callbacks.on_test_end) callbacks.on_test_end(pass, test, *f);
    }
    if (announced != before) measured = result_json;
}

std::optional<double> temperature_now(const volume_info& volume) {
    device_temperature t = volume_temperature_read(volume);
    return t.known ? std::optional<double>(t.celsius) : std::nullopt;
}

// The devices that every request of the volume ends on: those built on no other, and through a
// loop, the bottom of its file's volume; a loop whose file's volume has no device (memory) is the
// bottom itself.
void add_bottom_devices(const volume_info& volume, const std::vector<loop_backing>& loops,
                        std::vector<std::string>& out) {
    for (const block_device& d : volume.devices) {
        if (!d.parents.empty()) continue;
        auto below = std::find_if(loops.begin(), loops.end(),
                                  [&d](const loop_backing& b) { return b.loop == d.name; });
        if (d.kind == "loop" && below != loops.end() && !below->holder.devices.empty())
            add_bottom_devices(below->holder, loops, out);
        else if (std::find(out.begin(), out.end(), d.name) == out.end())
            out.push_back(d.name);
    }
}

// The process's CPU time, the device's temperature and its own counters from a test's start to
// its end, as the polls see them.
struct cost_meter {
    const volume_info& volume;
    std::vector<std::string> devices;
    bool open = false;
    test_cost cost;
    double user_s = 0.0;
    double system_s = 0.0;
    std::vector<device_counts> counts;

    explicit cost_meter(const volume_info& v) : volume(v) {
        add_bottom_devices(v, loop_backings_read(v), devices);
    }
    void start(int pass, int test) {
        open = process_cpu_read(user_s, system_s);
        cost = test_cost{pass, test, 0.0, 0.0, temperature_now(volume), std::nullopt, {}};
        counts.clear();
        for (const std::string& name : devices) {
            device_counts c;
            if (device_counts_read(name, c)) counts.push_back(c);
        }
    }
    void finish(std::vector<test_cost>& out) {
        double user_now = 0.0, system_now = 0.0;
        if (!open || !process_cpu_read(user_now, system_now)) return;
        open = false;
        cost.cpu_user_s = std::max(0.0, user_now - user_s);
        cost.cpu_system_s = std::max(0.0, system_now - system_s);
        cost.temp_after_c = temperature_now(volume);
        for (const device_counts& before : counts) {
            device_counts now;
            // A counter that went back was reset (the device was re-attached): no figure.
            if (!device_counts_read(before.device, now) || now.reads < before.reads ||
                now.read_bytes < before.read_bytes || now.writes < before.writes ||
                now.write_bytes < before.write_bytes)
                continue;
            cost.device_counters.push_back(device_counts{
                before.device, now.reads - before.reads, now.read_bytes - before.read_bytes,
                now.writes - before.writes, now.write_bytes - before.write_bytes});
        }
        out.push_back(cost);
    }
};

// The test file as this pass's preparation made it. The library closes it after each test and
// opens it again by its name for the next, so a file replaced or cut short under the run would be
// measured as if it were the run's own: each poll looks that it is still the same file, whole.
struct file_watch {
    std::string path;
    uint64_t bytes = 0;
    file_identity made;
    bool known = false;
};

std::string file_changed(const file_watch& w, const std::string& what) {
    return "the test file '" + w.path + "' " + what +
           " during the run by another program; the run stopped there, so that nothing measured "
           "on a file other than its own is counted";
}

// Empty while the file is the one the preparation made, else what became of it. While the
// preparation writes, only the file's identity is known, and a file gone is no word: the library
// removes a preparation's file that failed or was cancelled before it says so.
std::string file_watch_check(file_watch& w, bool prepared) {
    file_identity now = os_file_identity(w.path);
    if (!now.present && (now.error != 0 || !prepared)) return std::string();
    if (!w.known) {
        if (!now.present) return file_changed(w, "was removed");
        w.made = now;
        w.known = true;
    }
    if (!now.present) return file_changed(w, "was removed");
    if (now.volume != w.made.volume || now.file != w.made.file)
        return file_changed(w, "was replaced by another file");
    if (prepared && now.size != w.bytes)
        return file_changed(w, std::string(now.size < w.bytes ? "was truncated" : "was resized") +
                                   " to " + std::to_string(now.size) + " of its " +
                                   std::to_string(w.bytes) + " bytes");
    return std::string();
}

struct pass_result {
    int start_code = 0;
    int state = -1;
    std::string result_json;
    std::string measured;  // the last result report that brought finished tests, or empty
    std::string failure;   // the host's own cause for failing the pass, or empty
};

pass_result run_pass(run_record& record, int pass, const benchmark_callbacks& callbacks,
                     bool& cancel_seen, std::chrono::milliseconds poll_interval) {
    const run_settings& s = record.settings;
    pass_result out;
    int id = diskbench_start(s.dir.c_str(), s.size_mib, s.test_mask, s.duration_s * 1000);
    if (id < 0) {
        out.start_code = id;
        return out;
    }
    // The library's live rate is a figure over its last interval (250 ms or more), 0 until the
    // first one has passed: a sample is taken when a new figure appears, never before.
    int sampled_test = -1;
    clock_type::time_point test_started{};
    double last_rate = 0.0;
    bool rate_seen = false;
    unsigned announced = 0;  // tests whose figures on_test_end has had
    int tests_done = 0;
    cost_meter meter(record.volume);
    file_watch watch;
    watch.path = os_join(os_absolute(s.dir), TEST_FILE_NAME);
    watch.bytes = static_cast<uint64_t>(s.size_mib) << 20;
    while (true) {
        if (out.failure.empty() && callbacks.failure_found) {
            out.failure = callbacks.failure_found();
            if (!out.failure.empty()) diskbench_cancel(id);
        }
        if (!cancel_seen && callbacks.cancel_requested && callbacks.cancel_requested()) {
            cancel_seen = true;
            diskbench_cancel(id);
            if (callbacks.on_cancel) callbacks.on_cancel();
        }
        int state = diskbench_status(id);
        if (out.failure.empty() && !cancel_seen &&
            (state == DISKBENCH_PREPARING || state == DISKBENCH_RUNNING)) {
            std::string changed = file_watch_check(watch, state == DISKBENCH_RUNNING);
            // The library removes its file once the session has ended: that is no change.
            if (!changed.empty() && diskbench_status(id) == state) {
                out.failure = changed;
                diskbench_cancel(id);
                if (callbacks.on_stop) callbacks.on_stop(changed);
            }
        }
        progress_report report;
        if (progress_report_read(diskbench_progress(id), report)) {
            const throughput_sample* sample = nullptr;
            if (state == DISKBENCH_RUNNING && report.state == DISKBENCH_RUNNING &&
                test_valid(report.test_index)) {
                clock_type::time_point now = clock_type::now();
                if (report.test_index != sampled_test) {
                    // The index may be seen before the rate is reset: the figure shown at that
                    // moment can still be the previous test's, so only a change counts.
                    sampled_test = report.test_index;
                    meter.finish(record.tests);
                    meter.start(pass, report.test_index);
                    test_started = now;
                    last_rate = report.live_mbps;
                    rate_seen = false;
                } else if (report.live_mbps != last_rate && (rate_seen || report.live_mbps > 0.0)) {
                    rate_seen = true;
                    last_rate = report.live_mbps;
                    record.samples.push_back(throughput_sample{pass, report.test_index,
                                                               seconds_between(test_started, now),
                                                               report.live_mbps});
                    sample = &record.samples.back();
                }
            }
            // A test that has just ended has its figures in the result report already; they are
            // kept before anything is shown of the next step.
            if (report.tests_done != tests_done) {
                tests_done = report.tests_done;
                keep_finished_tests(diskbench_result(id), pass, announced, out.measured, callbacks);
            }
            if (callbacks.on_progress)
                callbacks.on_progress(
                    benchmark_progress{pass, s.passes, s.test_mask, report, sample});
        }
        if (state < 0 || state >= DISKBENCH_DONE) {
            out.state = state;
            meter.finish(record.tests);
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    out.result_json = diskbench_result(id);
    keep_finished_tests(out.result_json.c_str(), pass, announced, out.measured, callbacks);
    // Joins the worker, so the test file is gone once this returns.
    diskbench_free(id);
    return out;
}

// The library's weight of the preparation in its own percentage.
constexpr double PREPARATION_PERCENT = 10.0;

double pass_percent(const progress_report& report, int test_mask, double test_share) {
    switch (report.state) {
        case DISKBENCH_IDLE:
            return 0.0;
        case DISKBENCH_PREPARING:
            return PREPARATION_PERCENT * report.prep_pct / 100.0;
        case DISKBENCH_RUNNING: {
            int total = tests_chosen(test_mask);
            if (!test_valid(report.test_index) || total == 0) return PREPARATION_PERCENT;
            double behind = tests_chosen_before(test_mask, report.test_index) +
                            std::clamp(test_share, 0.0, 1.0);
            return PREPARATION_PERCENT + (100.0 - PREPARATION_PERCENT) * behind / total;
        }
        default:
            return report.percent;
    }
}

// Whether the last passes of every chosen test meet the steady-state rule.
bool every_test_steady(run_record& record) {
    run_record_summarise(record);
    return std::all_of(record.summary.begin(), record.summary.end(),
                       [](const test_summary& s) { return s.steady; });
}

}  // namespace

double run_percent(const benchmark_progress& progress, double test_share) {
    int passes = std::max(1, progress.passes);
    double pass = pass_percent(progress.report, progress.test_mask, test_share);
    return std::clamp((progress.pass + pass / 100.0) * 100.0 / passes, 0.0, 100.0);
}

const char* benchmark_start_refusal(int code) {
    switch (code) {
        case START_INVALID_ARGUMENT:
            return "the library refused the arguments";
        case START_NO_FREE_SESSION:
            return "no free benchmark session in this process";
        case START_NO_WORKER:
            return "the benchmark worker thread could not be started";
    }
    return "the library refused to start";
}

void benchmark_run_fail(run_record& record, const std::string& pass_report,
                        const std::string& measured, const std::string& cause) {
    // The figures that this pass finished stand for it; the report it ended with, else.
    const std::string& kept = measured.empty() ? pass_report : measured;
    if (!kept.empty()) record.passes.push_back(kept);
    record.outcome = run_outcome::failed;
    record.error = cause;
}

void benchmark_run(run_record& record, const benchmark_callbacks& callbacks,
                   std::chrono::milliseconds poll_interval) {
    clock_type::time_point started = clock_type::now();
    bool cancel_seen = false;
    record.outcome = run_outcome::done;
    // Held until the last pass has ended: between two passes there is no test file to lock.
    run_claim claim;
    std::string refused = run_claim_take(record.settings.dir, claim);
    if (!refused.empty()) {
        record.outcome = run_outcome::failed;
        record.error = refused;
    }
    for (int pass = 0; pass < record.settings.passes && refused.empty(); ++pass) {
        pass_result result = run_pass(record, pass, callbacks, cancel_seen, poll_interval);
        if (result.start_code != 0) {
            benchmark_run_fail(record, "", "", benchmark_start_refusal(result.start_code));
            break;
        }
        // Figures under names that this program does not know would be kept as nothing measured.
        result_report report;
        bool readable = result_report_read(result.result_json.c_str(), report);
        if (!readable && (result.state == DISKBENCH_DONE || result.state == DISKBENCH_CANCELLED)) {
            benchmark_run_fail(
                record, "", "",
                "the library's result report does not hold the tests that this program knows");
            break;
        }
        std::string failure = result.failure;
        if (failure.empty() && result.state == DISKBENCH_ERROR)
            failure = readable ? report.error : "unreadable result report";
        if (!failure.empty()) {
            benchmark_run_fail(record, result.result_json, result.measured, failure);
            if (callbacks.on_pass_end) callbacks.on_pass_end(pass);
            break;
        }
        record.passes.push_back(result.result_json);
        if (callbacks.on_pass_end) callbacks.on_pass_end(pass);
        if (cancel_seen || result.state == DISKBENCH_CANCELLED) {
            record.outcome = run_outcome::cancelled;
            break;
        }
        if (result.state != DISKBENCH_DONE) {
            record.outcome = run_outcome::failed;
            record.error = "the session ended without finishing";
            break;
        }
        if (record.settings.until_steady > 0 && every_test_steady(record)) break;
    }
    run_claim_release(claim);
    if (record.settings.until_steady > 0)
        record.settings.passes = std::max(1, static_cast<int>(record.passes.size()));
    record.elapsed_s = seconds_between(started, clock_type::now());
    run_record_summarise(record);
    record.warnings = run_warnings_detect(record, warning_probes_read(record));
}
