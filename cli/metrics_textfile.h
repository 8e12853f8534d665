// The metrics file that a run's --textfile DIR names, for node_exporter's textfile collector:
// checked before the run, as --output is, and replaced after it.
#ifndef KVDISKBENCH_METRICS_TEXTFILE_H
#define KVDISKBENCH_METRICS_TEXTFILE_H

#include <string>

#include "options.h"
#include "run_record.h"

// DIR/kvdiskbench.prom.
std::string textfile_path(const std::string& dir);

// EXIT_DONE when there is no --textfile or its folder can take the file now; else EXIT_USAGE
// after a message naming the cause.
int textfile_check(const cli_options& options);

// Replaces the file with the series it held and the run's; false after a message.
bool textfile_write(const cli_options& options, const run_record& record);

// The same for a run that the checks of its directory refused: why says so.
bool textfile_write_refused(const cli_options& options, const std::string& why);

#endif
