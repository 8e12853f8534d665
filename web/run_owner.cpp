// One worker thread per run drives library sessions (one per pass) through the public header and
// turns what it polls into events. Readers never touch the library: they see the events and a
// snapshot kept up to date from the same events, under one lock.
#include "run_owner.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "kelvoran/diskbench.h"
#include "library_reports.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Often enough for a live figure and a prompt stop; a poll costs next to nothing.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
// The library updates its live rate every 250 ms: sampling faster only repeats figures.
constexpr auto SAMPLE_INTERVAL = std::chrono::milliseconds(250);

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

const char* start_refusal(int code) {
    switch (code) {
        case -1:
            return "the library refused the arguments";
        case -2:
            return "no free benchmark session in this process";
        default:
            return "the benchmark worker thread could not be started";
    }
}

}  // namespace

struct run_owner {
    run_finished_handler on_finished;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t seq = 0;           // events emitted since the owner was created
    uint64_t run_first_seq = 1;  // seq of the current run's first event
    std::vector<run_event> log;  // the current run's events, in order
    nlohmann::json snapshot;     // null until a run starts
    bool active = false;
    bool closing = false;
    std::atomic<bool> cancel{false};
    std::thread worker;
    int run_count = 0;
};

namespace {

void snapshot_apply(nlohmann::json& snapshot, const run_event& event) {
    if (event.name == "run") {
        snapshot = {{"run", event.data},
                    {"progress", nullptr},
                    {"samples", nlohmann::json::array()},
                    {"results", nlohmann::json::array()},
                    {"end", nullptr}};
        return;
    }
    if (event.name == "progress") {
        const nlohmann::json& old = snapshot["progress"];
        if (!old.is_null() && (old["test_index"] != event.data["test_index"] || old["pass"] != event.data["pass"]))
            snapshot["samples"] = nlohmann::json::array();
        snapshot["progress"] = event.data;
    } else if (event.name == "sample") {
        snapshot["samples"].push_back(event.data);
    } else if (event.name == "result") {
        snapshot["results"].push_back(event.data);
    } else if (event.name == "end") {
        snapshot["end"] = event.data;
    }
}

void emit(run_owner* owner, std::string name, nlohmann::json data) {
    std::lock_guard<std::mutex> hold(owner->lock);
    run_event event{std::move(name), std::move(data)};
    ++owner->seq;
    if (event.name == "run") {
        owner->log.clear();
        owner->run_first_seq = owner->seq;
    }
    snapshot_apply(owner->snapshot, event);
    owner->log.push_back(std::move(event));
    owner->changed.notify_all();
}

nlohmann::json figures_json(const test_figures& figures) {
    return {{"mbps", figures.mbps}, {"iops", figures.iops}, {"lat_us", figures.lat_us}};
}

// Emits a result event for every test that the report shows done and that was not seen before.
void emit_new_results(run_owner* owner, int pass, const result_report& report, unsigned& seen) {
    for (size_t row = 0; row < report.rows.size() && row < 4; ++row) {
        const result_row& r = report.rows[row];
        const test_figures* both[2] = {&r.read, &r.write};
        for (int kind = 0; kind < 2; ++kind) {
            unsigned bit = 1u << (row * 2 + kind);
            if (!both[kind]->done || (seen & bit)) continue;
            seen |= bit;
            nlohmann::json data = figures_json(*both[kind]);
            data["pass"] = pass;
            data["test_index"] = row * 2 + kind;
            data["test"] = r.test;
            data["kind"] = kind == 0 ? "read" : "write";
            emit(owner, "result", std::move(data));
        }
    }
}

struct pass_outcome {
    int state = DISKBENCH_ERROR;
    std::string error;
    nlohmann::json result;  // the library's result report, parsed
};

pass_outcome run_pass(run_owner* owner, const run_settings& settings, int pass) {
    pass_outcome outcome;
    int id = diskbench_start(settings.dir.c_str(), settings.size_mb, settings.test_mask,
                             settings.duration_s * 1000);
    if (id < 0) {
        outcome.error = start_refusal(id);
        return outcome;
    }
    bool cancel_sent = false;
    nlohmann::json last_progress;
    int test_index = -2;
    unsigned seen = 0;
    int tests_done = -1;
    clock_type::time_point test_start = clock_type::now();
    clock_type::time_point last_sample = test_start;
    while (true) {
        if (!cancel_sent && owner->cancel.load()) {
            diskbench_cancel(id);
            cancel_sent = true;
        }
        int state = diskbench_status(id);
        progress_report progress;
        if (progress_report_read(diskbench_progress(id), progress)) {
            clock_type::time_point now = clock_type::now();
            if (progress.test_index != test_index) {
                test_index = progress.test_index;
                test_start = now;
                last_sample = now;
            }
            double overall = (pass + progress.percent / 100.0) * 100.0 / settings.passes;
            nlohmann::json data = {{"pass", pass},
                                   {"passes", settings.passes},
                                   {"state", progress.state},
                                   {"current_test", progress.current_test},
                                   {"test_index", progress.test_index},
                                   {"tests_done", progress.tests_done},
                                   {"tests_total", progress.tests_total},
                                   {"step_percent", progress.percent},
                                   {"prepare_percent",
                                    progress.state == DISKBENCH_PREPARING ? progress.percent * 10.0
                                    : progress.state == DISKBENCH_IDLE    ? 0.0
                                                                          : 100.0},
                                   {"percent", overall},
                                   {"live_mbps", progress.live_mbps}};
            if (data != last_progress) {
                last_progress = data;
                emit(owner, "progress", data);
            }
            if (progress.state == DISKBENCH_RUNNING && progress.test_index >= 0 &&
                now - last_sample >= SAMPLE_INTERVAL) {
                last_sample = now;
                double t = std::chrono::duration<double>(now - test_start).count();
                emit(owner, "sample",
                     {{"pass", pass}, {"test_index", progress.test_index}, {"t", t},
                      {"mbps", progress.live_mbps}});
            }
            if (progress.tests_done != tests_done) {
                tests_done = progress.tests_done;
                result_report report;
                if (result_report_read(diskbench_result(id), report))
                    emit_new_results(owner, pass, report, seen);
            }
        }
        if (state < 0 || state >= DISKBENCH_DONE) {
            outcome.state = state;
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    std::string text = diskbench_result(id);
    // Joins the library's worker, so the test file is gone once this returns.
    diskbench_free(id);
    result_report report;
    if (result_report_read(text.c_str(), report)) {
        emit_new_results(owner, pass, report, seen);
        outcome.error = report.error;
    }
    outcome.result = nlohmann::json::parse(text, nullptr, false);
    return outcome;
}

void run_benchmark(run_owner* owner, run_settings settings, int run_number) {
    nlohmann::json run = {{"number", run_number},
                          {"settings", run_settings_json(settings)},
                          {"started", utc_now()},
                          {"version", diskbench_version()}};
    emit(owner, "run", run);
    nlohmann::json passes = nlohmann::json::array();
    pass_outcome last;
    for (int pass = 0; pass < settings.passes; ++pass) {
        last = run_pass(owner, settings, pass);
        if (!last.result.is_discarded() && last.state != DISKBENCH_ERROR) passes.push_back(last.result);
        if (last.state != DISKBENCH_DONE) break;
    }
    run["ended"] = utc_now();
    run["state"] = last.state;
    run["error"] = last.error;
    run["passes"] = passes;
    std::string record_id;
    if (owner->on_finished && !passes.empty()) record_id = owner->on_finished(run);
    emit(owner, "end", {{"state", last.state}, {"error", last.error}, {"record_id", record_id}});
    std::lock_guard<std::mutex> hold(owner->lock);
    owner->active = false;
    owner->changed.notify_all();
}

}  // namespace

run_owner* run_owner_create(run_finished_handler on_finished) {
    run_owner* owner = new run_owner;
    owner->on_finished = std::move(on_finished);
    return owner;
}

void run_owner_close(run_owner* owner) {
    std::lock_guard<std::mutex> hold(owner->lock);
    owner->closing = true;
    owner->cancel.store(true);
    owner->changed.notify_all();
}

void run_owner_destroy(run_owner* owner) {
    if (owner == nullptr) return;
    run_owner_close(owner);
    if (owner->worker.joinable()) owner->worker.join();
    delete owner;
}

bool run_owner_start(run_owner* owner, const run_settings& settings) {
    std::unique_lock<std::mutex> hold(owner->lock);
    if (owner->active || owner->closing) return false;
    owner->active = true;
    hold.unlock();
    // The last run's thread has ended (it cleared active last); this only reaps it.
    if (owner->worker.joinable()) owner->worker.join();
    owner->cancel.store(false);
    owner->worker = std::thread(run_benchmark, owner, settings, ++owner->run_count);
    return true;
}

bool run_owner_stop(run_owner* owner) {
    std::lock_guard<std::mutex> hold(owner->lock);
    if (!owner->active) return false;
    owner->cancel.store(true);
    return true;
}

namespace {

nlohmann::json snapshot_locked(const run_owner* owner) {
    nlohmann::json out = owner->snapshot.is_null() ? nlohmann::json{{"run", nullptr}} : owner->snapshot;
    out["seq"] = owner->seq;
    out["active"] = owner->active;
    return out;
}

}  // namespace

nlohmann::json run_owner_snapshot(run_owner* owner) {
    std::lock_guard<std::mutex> hold(owner->lock);
    return snapshot_locked(owner);
}

run_event_batch run_owner_wait(run_owner* owner, uint64_t after_seq, std::chrono::milliseconds max_wait) {
    std::unique_lock<std::mutex> hold(owner->lock);
    owner->changed.wait_for(hold, max_wait, [&] { return owner->closing || owner->seq > after_seq; });
    run_event_batch batch;
    batch.closed = owner->closing;
    batch.next_seq = owner->seq;
    if (after_seq + 1 < owner->run_first_seq || after_seq > owner->seq) {
        batch.reset = true;
        batch.snapshot = snapshot_locked(owner);
        return batch;
    }
    for (uint64_t s = after_seq + 1; s <= owner->seq; ++s)
        batch.events.push_back(owner->log[s - owner->run_first_seq]);
    return batch;
}
