// One thread per run drives the shared run loop and turns what it reports into events. Readers
// never touch the library: they see the events and a snapshot kept up to date from the same
// events, under one lock.
#include "run_owner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "benchmark_run.h"
#include "kelvoran/diskbench.h"
#include "library_reports.h"

struct run_owner {
    run_finished_handler on_finished;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t seq = 0;            // events emitted since the owner was created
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
        // The pass's samples stay, so that a page that connects late draws its finished tests too.
        const nlohmann::json& old = snapshot["progress"];
        if (!old.is_null() && old["pass"] != event.data["pass"])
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

// The end event clears active under the same lock, so that whoever sees the end may start anew.
void emit(run_owner* owner, std::string name, nlohmann::json data) {
    std::lock_guard<std::mutex> hold(owner->lock);
    run_event event{std::move(name), std::move(data)};
    if (event.name == "end") owner->active = false;
    ++owner->seq;
    if (event.name == "run") {
        owner->log.clear();
        owner->run_first_seq = owner->seq;
    }
    snapshot_apply(owner->snapshot, event);
    owner->log.push_back(std::move(event));
    owner->changed.notify_all();
}

// What one run's thread remembers between callbacks of the run loop.
struct run_watch {
    run_owner* owner = nullptr;
    nlohmann::json last_progress;
};

void on_test_end(run_watch& watch, int pass, int test, const test_figures& f) {
    const test_entry& entry = TEST_CATALOGUE[test];
    emit(watch.owner, "result",
         {{"pass", pass},
          {"test_index", test},
          {"test", entry.pair},
          {"kind", entry.read ? "read" : "write"},
          {"mbps", f.mbps},
          {"iops", f.iops},
          {"lat_us", f.lat_us}});
}

void on_progress(run_watch& watch, const benchmark_progress& progress) {
    const progress_report& p = progress.report;
    double prepare = p.state == DISKBENCH_PREPARING ? p.prep_pct
                     : p.state == DISKBENCH_IDLE    ? 0.0
                                                    : 100.0;
    nlohmann::json data = {{"pass", progress.pass},
                           {"passes", progress.passes},
                           {"state", p.state},
                           {"current_test", p.current_test},
                           {"test_index", p.test_index},
                           {"tests_done", p.tests_done},
                           {"tests_total", p.tests_total},
                           {"prepare_percent", prepare},
                           {"percent", run_percent(progress)},
                           {"live_mbps", p.live_mbps}};
    if (data != watch.last_progress) {
        watch.last_progress = data;
        emit(watch.owner, "progress", data);
    }
    if (const throughput_sample* s = progress.sample)
        emit(watch.owner, "sample",
             {{"pass", s->pass}, {"test_index", s->test}, {"t", s->t_s}, {"mbps", s->mbps}});
}

void run_benchmark(run_owner* owner, run_record record) {
    run_watch watch;
    watch.owner = owner;
    benchmark_callbacks callbacks;
    callbacks.cancel_requested = [owner] { return owner->cancel.load(); };
    callbacks.on_progress = [&watch](const benchmark_progress& p) { on_progress(watch, p); };
    callbacks.on_test_end = [&watch](int pass, int test, const test_figures& f) {
        on_test_end(watch, pass, test, f);
    };
    benchmark_run(record, callbacks);
    // A run without a single figure is not kept: there is nothing in it to look at again.
    bool measured = false;
    for (const test_summary& s : record.summary) measured = measured || s.measured > 0;
    int64_t record_id = owner->on_finished && measured ? owner->on_finished(record) : 0;
    emit(owner, "end",
         {{"outcome", run_outcome_name(record.outcome)},
          {"error", record.error},
          {"record_id", record_id}});
}

nlohmann::json snapshot_locked(const run_owner* owner) {
    nlohmann::json out =
        owner->snapshot.is_null() ? nlohmann::json{{"run", nullptr}} : owner->snapshot;
    out["seq"] = owner->seq;
    out["active"] = owner->active;
    return out;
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

bool run_owner_busy(run_owner* owner) {
    std::lock_guard<std::mutex> hold(owner->lock);
    return owner->active || owner->closing;
}

bool run_owner_start(run_owner* owner, const run_settings& settings) {
    std::unique_lock<std::mutex> hold(owner->lock);
    if (owner->active || owner->closing) return false;
    owner->active = true;
    hold.unlock();
    // The last run's thread has ended (it cleared active last); this only reaps it.
    if (owner->worker.joinable()) owner->worker.join();
    owner->cancel.store(false);
    run_record record = run_record_new(settings);
    // Before the start is answered, so that a page connecting then finds the new run.
    emit(owner, "run",
         {{"number", ++owner->run_count},
          {"settings", run_settings_json(settings)},
          {"started", record.started_utc},
          {"version", record.library_version},
          {"fs_type", record.volume.fs_type},
          {"memory_backed", run_record_measures_memory(record)}});
    owner->worker = std::thread(run_benchmark, owner, std::move(record));
    return true;
}

bool run_owner_stop(run_owner* owner) {
    std::lock_guard<std::mutex> hold(owner->lock);
    if (!owner->active) return false;
    owner->cancel.store(true);
    return true;
}

nlohmann::json run_owner_snapshot(run_owner* owner) {
    std::lock_guard<std::mutex> hold(owner->lock);
    return snapshot_locked(owner);
}

run_event_batch run_owner_wait(run_owner* owner, uint64_t after_seq,
                               std::chrono::milliseconds max_wait) {
    std::unique_lock<std::mutex> hold(owner->lock);
    owner->changed.wait_for(hold, max_wait,
                            [&] { return owner->closing || owner->seq > after_seq; });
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
