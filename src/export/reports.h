// The progress and result reports of one session record; the exported functions check the id first.
#ifndef KELVORAN_DISKBENCH_REPORTS_H
#define KELVORAN_DISKBENCH_REPORTS_H

#include "session.h"

// Formats into s.progress_json and returns it.
const char* session_progress_report(bench_session& s);
// Formats the result report, or the error report in state 5, into s.result_json and returns it.
const char* session_result_report(bench_session& s);

#endif
