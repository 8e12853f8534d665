// A run as metrics in the OpenMetrics text format, which node_exporter's textfile collector and
// Prometheus read: the figures of the last good run of each host label and directory kept apart
// from how the last run ended, so that an alert can tell a slower disk from a failing run.
#ifndef KVDISKBENCH_OPENMETRICS_H
#define KVDISKBENCH_OPENMETRICS_H

#include <string>

#include "run_record.h"

// The name of the file that a run's --textfile folder gets.
constexpr const char* TEXTFILE_NAME = "kvdiskbench.prom";

// Why a fleet has no metrics form: a fleet's would repeat every host's series as its own.
constexpr const char* FLEET_HAS_NO_METRICS =
    "a fleet has no openmetrics form: each host writes its own with --textfile DIR";

// Whether the run is a good one: it finished and measured every chosen test.
bool metrics_run_succeeded(const run_record& record);

// The record's own series: how it ended and, when it succeeded, its figures.
std::string render_openmetrics(const run_record& record);

// The textfile after the run: existing's series of every other host label and directory as they
// were; this one's outcome, success, time and warnings from the run; its figures from the run when
// it succeeded, else the ones existing held. refused: the run was refused before it started.
// Lines of existing that are not series of this program are dropped.
std::string openmetrics_textfile(const std::string& existing, const run_record& record,
                                 bool refused = false);

#endif
