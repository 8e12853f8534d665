// The one benchmark a server runs at a time. It belongs to the server, not to a page: every page
// that connects gets the same run as a snapshot and then its live events.
#ifndef KVDISKBENCH_RUN_OWNER_H
#define KVDISKBENCH_RUN_OWNER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_record.h"
#include "settings_request.h"

struct run_owner;

// What a finished run hands on, e.g. to the history; returns the id it was stored under, or 0.
// Called from the run's thread.
using run_finished_handler = std::function<int64_t(run_record& record)>;

run_owner* run_owner_create(run_finished_handler on_finished);

// Refuses further starts, cancels a running benchmark and wakes every waiting reader for good.
void run_owner_close(run_owner* owner);

// Closes, then waits for the running session to be freed: the test file is gone then.
void run_owner_destroy(run_owner* owner);

// True while a run is active (a start would be refused).
bool run_owner_busy(run_owner* owner);

// false when a run is active already; that run goes on untouched.
bool run_owner_start(run_owner* owner, const run_settings& settings);

// Asks the running benchmark to stop; what was measured stays. false when none runs.
bool run_owner_stop(run_owner* owner);

// The whole current (or last) run: settings, progress, samples of the running test, results,
// its end; "run" is null when none has started yet. "seq" says which events it already contains,
// "active" whether the run still goes on.
nlohmann::json run_owner_snapshot(run_owner* owner);

struct run_event {
    std::string name;  // run, progress, sample, result or end
    nlohmann::json data;
};

struct run_event_batch {
    bool closed = false;  // the owner is shutting down: stop reading
    bool reset = false;   // events were missed or a new run began: start from the snapshot
    nlohmann::json snapshot;
    std::vector<run_event> events;
    uint64_t next_seq = 0;
};

// Waits up to max_wait for events after after_seq.
run_event_batch run_owner_wait(run_owner* owner, uint64_t after_seq,
                               std::chrono::milliseconds max_wait);

#endif
