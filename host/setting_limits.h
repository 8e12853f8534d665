// What a run may be asked for, as the library takes it: both hosts check their input against
// these, so that each refusal names the same range.
#ifndef KVDISKBENCH_SETTING_LIMITS_H
#define KVDISKBENCH_SETTING_LIMITS_H

#include <cstddef>
#include <string>

#include "host_status.h"
#include "kelvoran/diskbench.h"
#include "run_record.h"
#include "setting_defaults.h"
#include "steady_state.h"

// The test file that the library creates in the chosen directory.
constexpr const char* TEST_FILE_NAME = DISKBENCH_TEST_FILE_NAME;

// The longest directory text that the library accepts, in bytes.
constexpr size_t DIR_MAX_BYTES = DISKBENCH_DIR_BYTES_MAX;

struct setting_field {
    const char* key;  // the run record's and the page's name
    int low;
    int high;
    int fallback;  // what a run is given when the setting is left out
    const char* unit;
    int run_settings::*target;
};

// The key keeps its first name, though the size is in MiB: stored records, the history's column,
// exported CSV and scripts that drive the page all read "size_mb". The library takes the duration
// in milliseconds; the hosts ask for whole seconds.
inline constexpr setting_field SIZE_FIELD{
    "size_mb", DISKBENCH_FILE_SIZE_MB_MIN, DISKBENCH_FILE_SIZE_MB_MAX, DEFAULT_SIZE_MIB,
    "MiB",     &run_settings::size_mib};
inline constexpr setting_field DURATION_FIELD{"duration_s",
                                              DISKBENCH_DURATION_MS_MIN / 1000,
                                              DISKBENCH_DURATION_MS_MAX / 1000,
                                              DEFAULT_DURATION_S,
                                              "seconds",
                                              &run_settings::duration_s};
inline constexpr setting_field PASSES_FIELD{"passes",       1,        9,
                                            DEFAULT_PASSES, "passes", &run_settings::passes};
inline constexpr setting_field TEST_MASK_FIELD{"test_mask",
                                               1,
                                               ALL_TESTS,
                                               DEFAULT_TEST_MASK,
                                               "a mask of the eight tests",
                                               &run_settings::test_mask};
// Not one of NUMBER_FIELDS: 0, its absence, means passes as asked for.
inline constexpr setting_field UNTIL_STEADY_FIELD{
    "until_steady", STEADY_WINDOW, 99, 25, "passes", &run_settings::until_steady};
inline constexpr setting_field NUMBER_FIELDS[] = {SIZE_FIELD, DURATION_FIELD, PASSES_FIELD,
                                                  TEST_MASK_FIELD};
static_assert([] {
    for (const setting_field& field : NUMBER_FIELDS)
        if (field.fallback < field.low || field.fallback > field.high) return false;
    return DURATION_FIELD.low * 1000 == DISKBENCH_DURATION_MS_MIN &&
           DURATION_FIELD.high * 1000 == DISKBENCH_DURATION_MS_MAX;
}());

// "64 to 32768"
std::string setting_bounds_text(const setting_field& field);
// "64 to 32768 (MiB)"
std::string setting_range_text(const setting_field& field);

// Whether a directory text can be given to the library, and why not.
host_status directory_text_check(const std::string& dir);

#endif
