// One benchmark session from start to free, polled until it ends, cancelled on an interrupt.
#ifndef KVDISKBENCH_SESSION_RUN_H
#define KVDISKBENCH_SESSION_RUN_H

#include <string>

#include "options.h"
#include "progress_display.h"

struct session_outcome {
    int start_code = 0;       // what diskbench_start returned when it refused, else 0
    int state = -1;           // the final state
    int interrupted_by = 0;   // the signal that cancelled the session, 0 when none did
    std::string result_json;  // the last result (or error) report, copied before the free
};

// test_file is named when a second interrupt ends the program before the cancel has finished.
session_outcome session_run(const cli_options& options, const std::string& test_file,
                            progress_display& display);

#endif
