// A run record as the table a person reads after a run and under "show".
#ifndef KVDISKBENCH_RUN_TABLE_H
#define KVDISKBENCH_RUN_TABLE_H

#include <cstdio>
#include <string>

#include "run_record.h"

// One pass: the library's report as the table of four pairs. More passes: one row per chosen
// test with the best MB/s, the median (two passes) or the spread min-max (three or more), and
// the IOPS and latency of the pass with the best MB/s.
// dir is the directory the header names.
void run_table_print(std::FILE* out, const run_record& record, const std::string& dir, bool colour);

#endif
