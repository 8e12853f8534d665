// The benchmark's passes from start to free, polled until they end, cancelled on an interrupt.
#ifndef KVDISKBENCH_SESSION_RUN_H
#define KVDISKBENCH_SESSION_RUN_H

#include <string>

#include "options.h"
#include "progress_display.h"
#include "run_record.h"

// Runs the passes that record.settings asks for and fills record. test_file is named when a
// second interrupt ends the program before the cancel has finished. preparation_s is set to the
// time the passes spent writing their test files, as the polls saw it. Returns the signal that
// cancelled the run, 0 when none did.
int session_run(const cli_options& options, const std::string& test_file, progress_display& display,
                run_record& record, double& preparation_s);

#endif
