// The library's progress and result reports, read from their JSON text into plain records.
#ifndef KVDISKBENCH_LIBRARY_REPORTS_H
#define KVDISKBENCH_LIBRARY_REPORTS_H

#include <string>
#include <vector>

struct progress_report {
    int state = -1;
    std::string current_test;
    int test_index = -1;
    int tests_total = 0;
    int tests_done = 0;
    double live_mbps = 0.0;
    double prep_pct = 0.0;  // of the preparation alone
    double percent = 0.0;   // of the session, the preparation weighed as a tenth
};

struct test_figures {
    bool done = false;
    double mbps = 0.0;
    double iops = 0.0;
    double lat_us = 0.0;
};

struct result_row {
    std::string test;
    test_figures read;
    test_figures write;
};

// The library's error text when its preparation fails, for a full disk and a refused access alike.
constexpr const char* LIBRARY_FILL_FAILED =
    "failed to create test file (disk full or access denied)";

// The full report (states 0 to 4) or the error report (state 5, with error set and no rows).
struct result_report {
    int state = -1;
    std::string error;
    std::string version;
    std::string dir;
    int file_size_mb = 0;
    int duration_ms = 0;
    std::vector<result_row> rows;
};

// The figures of catalogue test test in the report, from the row that bears its pair's name;
// nullptr when there is none (an error report).
const test_figures* result_figures(const result_report& report, int test);

// Both return false when the text is not such a report (the bad-id reply, or malformed text);
// a full result report also when its rows are not the catalogue's pairs, one row each.
bool progress_report_read(const char* text, progress_report& out);
bool result_report_read(const char* text, result_report& out);

#endif
