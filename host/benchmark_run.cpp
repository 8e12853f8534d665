// Passes of one session each through the public interface: start, poll, sample, cancel, free.
#include "benchmark_run.h"

#include <thread>

#include "kelvoran/diskbench.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct pass_result {
    int start_code = 0;
    int state = -1;
    std::string result_json;
};

pass_result run_pass(run_record& record, int pass, const benchmark_callbacks& callbacks,
                     bool& cancel_seen, std::chrono::milliseconds poll_interval) {
    const run_settings& s = record.settings;
    pass_result out;
    int id = diskbench_start(s.dir.c_str(), s.size_mb, s.test_mask, s.duration_s * 1000);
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
    while (true) {
        if (!cancel_seen && callbacks.cancel_requested && callbacks.cancel_requested()) {
            cancel_seen = true;
            diskbench_cancel(id);
            if (callbacks.on_cancel) callbacks.on_cancel();
        }
        int state = diskbench_status(id);
        progress_report report;
        if (progress_report_read(diskbench_progress(id), report)) {
            if (state == DISKBENCH_RUNNING && report.state == DISKBENCH_RUNNING &&
                report.test_index >= 0 && report.test_index < TEST_COUNT) {
                clock_type::time_point now = clock_type::now();
                if (report.test_index != sampled_test) {
                    // The index may be seen before the rate is reset: the figure shown at that
                    // moment can still be the previous test's, so only a change counts.
                    sampled_test = report.test_index;
                    test_started = now;
                    last_rate = report.live_mbps;
                    rate_seen = false;
                } else if (report.live_mbps != last_rate && (rate_seen || report.live_mbps > 0.0)) {
                    rate_seen = true;
                    last_rate = report.live_mbps;
                    record.samples.push_back(throughput_sample{pass, report.test_index,
                                                               seconds_between(test_started, now),
                                                               report.live_mbps});
                }
            }
            if (callbacks.on_progress)
                callbacks.on_progress(benchmark_progress{pass, s.passes, report, id});
        }
        if (state < 0 || state >= DISKBENCH_DONE) {
            out.state = state;
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    out.result_json = diskbench_result(id);
    // Joins the worker, so the test file is gone once this returns.
    diskbench_free(id);
    return out;
}

}  // namespace

const char* benchmark_start_refusal(int code) {
    switch (code) {
        case -1:
            return "the library refused the arguments";
        case -2:
            return "no free benchmark session in this process";
        default:
            return "the benchmark worker thread could not be started";
    }
}

benchmark_outcome benchmark_run(run_record& record, const benchmark_callbacks& callbacks,
                                std::chrono::milliseconds poll_interval) {
    benchmark_outcome outcome;
    clock_type::time_point started = clock_type::now();
    bool cancel_seen = false;
    record.outcome = run_outcome::done;
    for (int pass = 0; pass < record.settings.passes; ++pass) {
        pass_result result = run_pass(record, pass, callbacks, cancel_seen, poll_interval);
        outcome.state = result.state;
        if (result.start_code != 0) {
            outcome.start_code = result.start_code;
            record.outcome = run_outcome::failed;
            record.error = benchmark_start_refusal(result.start_code);
            break;
        }
        outcome.result_json = result.result_json;
        record.passes.push_back(result.result_json);
        if (callbacks.on_pass_end) callbacks.on_pass_end(pass, result.result_json);
        if (result.state == DISKBENCH_ERROR) {
            record.outcome = run_outcome::failed;
            result_report report;
            if (result_report_read(result.result_json.c_str(), report)) record.error = report.error;
            break;
        }
        if (cancel_seen || result.state == DISKBENCH_CANCELLED) {
            record.outcome = run_outcome::cancelled;
            break;
        }
        if (result.state != DISKBENCH_DONE) {
            record.outcome = run_outcome::failed;
            record.error = "the session ended without finishing";
            break;
        }
    }
    outcome.cancelled = cancel_seen;
    record.elapsed_s = seconds_between(started, clock_type::now());
    run_record_summarise(record);
    return outcome;
}
