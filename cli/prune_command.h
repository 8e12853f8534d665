// prune: removes old runs from the history, for a schedule that measures every day.
#ifndef KVDISKBENCH_PRUNE_COMMAND_H
#define KVDISKBENCH_PRUNE_COMMAND_H

#include <chrono>
#include <string>

#include "stored_run_commands.h"

// The moment days before now, as the records write their start ("2026-12-24T10:00:00Z").
std::string utc_days_before(std::chrono::system_clock::time_point now, int days);

void prune_options(CLI::App& app, stored_run_options& options);
// EXIT_DONE after saying what it removed and kept, EXIT_FAILED after a message.
int prune_runs(history_store& store, stored_run_options& options);

#endif
