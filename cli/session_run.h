// The benchmark's passes from start to free, polled until they end, cancelled on an interrupt.
#ifndef KVDISKBENCH_SESSION_RUN_H
#define KVDISKBENCH_SESSION_RUN_H

#include <string>

#include "options.h"
#include "progress_display.h"
#include "run_record.h"

struct session_outcome {
    int start_code = 0;       // what diskbench_start returned when it refused, else 0
    int state = -1;           // the final state of the last pass
    int interrupted_by = 0;   // the signal that cancelled the session, 0 when none did
    std::string result_json;  // the last pass's result (or error) report, copied before the free
};

// Runs the passes that record.settings asks for and fills record. test_file is named when a
// second interrupt ends the program before the cancel has finished.
session_outcome session_run(const cli_options& options, const std::string& test_file,
                            progress_display& display, run_record& record);

#endif
