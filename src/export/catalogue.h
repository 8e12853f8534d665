// The fixed catalogue of eight tests: read and write of four pairs, indexed by test_mask bit.
#ifndef KELVORAN_DISKBENCH_CATALOGUE_H
#define KELVORAN_DISKBENCH_CATALOGUE_H

#include "session.h"

extern const bench_test TESTS[BENCH_TESTS];
// "<pair name> Read" / "<pair name> Write", as the progress report and error texts show them.
extern const char* const TEST_LABELS[BENCH_TESTS];

#endif
