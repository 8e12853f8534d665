// The actions of history, show, compare, export and delete, each on an open history.
#ifndef KVDISKBENCH_HISTORY_COMMANDS_H
#define KVDISKBENCH_HISTORY_COMMANDS_H

#include "stored_run_commands.h"

// Each returns the exit code: EXIT_DONE, or EXIT_FAILED after a message when the history, the run
// or the output could not be read or written.
int list_runs(history_store& store, stored_run_options& options);
int show_run(history_store& store, stored_run_options& options);
int compare_runs(history_store& store, stored_run_options& options);
int export_run(history_store& store, stored_run_options& options);
int delete_run(history_store& store, stored_run_options& options);

#endif
