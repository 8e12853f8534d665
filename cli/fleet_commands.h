// The actions of import and fleet, each on an open history: records from many hosts into it, and
// the hosts side by side.
#ifndef KVDISKBENCH_FLEET_COMMANDS_H
#define KVDISKBENCH_FLEET_COMMANDS_H

#include "stored_run_commands.h"

// EXIT_DONE, or EXIT_FAILED when a file was skipped or the history could not take the records.
int import_records(history_store& store, stored_run_options& options);
// EXIT_DONE, or EXIT_FAILED when no run matches, a given id is not stored or the output failed.
int show_fleet(history_store& store, stored_run_options& options);

#endif
