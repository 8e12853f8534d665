// The result report as an aligned table for a person to read.
#ifndef KVDISKBENCH_RESULT_TABLE_H
#define KVDISKBENCH_RESULT_TABLE_H

#include <cstdio>

#include "library_reports.h"

// The header line (directory, size, duration) and one row per test pair. A test without a
// measurement shows a dash. Colour is used only when colour is true.
void result_table_print(std::FILE* out, const result_report& report, bool colour);

#endif
