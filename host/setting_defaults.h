// What a run is given for each setting that its caller leaves out: the command line's options,
// a serve API body without the key, the page's form (through /api/catalogue) and the fleet role
// (which passes only what an inventory sets) all end here.
#ifndef KVDISKBENCH_SETTING_DEFAULTS_H
#define KVDISKBENCH_SETTING_DEFAULTS_H

#include "test_catalogue.h"

inline constexpr int DEFAULT_SIZE_MIB = 1024;
inline constexpr int DEFAULT_DURATION_S = 5;
inline constexpr int DEFAULT_PASSES = 1;
inline constexpr int DEFAULT_TEST_MASK = ALL_TESTS;

#endif
