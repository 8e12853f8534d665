// What is kept of a run: the history entry and the file that --output names.
#ifndef KVDISKBENCH_RUN_KEEPING_H
#define KVDISKBENCH_RUN_KEEPING_H

#include "history_store.h"
#include "options.h"
#include "run_record.h"

struct run_keeping {
    bool save = false;
    history_store store;
};

// Checks where --output goes and opens the history before the run, so that neither fails only
// after minutes spent measuring. Returns EXIT_DONE; EXIT_USAGE for an --output that cannot be
// written or a history that cannot be used; each after a message on standard error.
int run_keeping_open(const cli_options& options, run_keeping& keeping);

// Saves the record (a run that measured something, whether it finished, was interrupted or
// failed) and writes --output and --textfile. Returns EXIT_DONE, or EXIT_FAILED when one of them
// failed (with a message).
int run_keeping_finish(run_keeping& keeping, const cli_options& options, run_record& record);

#endif
