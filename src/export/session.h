// The session record, the module's access to the slot table, and the worker that the table starts.
#ifndef KELVORAN_DISKBENCH_SESSION_H
#define KELVORAN_DISKBENCH_SESSION_H

#include <cstdint>

#include "diskbench_internal.h"
#include "kelvoran/diskbench.h"

constexpr int32_t BENCH_SLOTS = DISKBENCH_SESSIONS_MAX;
constexpr int32_t BENCH_TESTS = DISKBENCH_TEST_COUNT;
constexpr size_t BENCH_DIR_MAX = DISKBENCH_DIR_BYTES_MAX;  // bytes before the NUL

// One slot of the table. in_use, state, cancel, test_index, live_mbps,
// prep_pct and results are shared with other threads while the slot is
// claimed, so they go through db_load/db_store wherever another thread may
// touch them at the same time; diskbench_start fills the rest in before it
// publishes the slot (in_use, released) and starts the worker.
struct bench_session {
    int32_t in_use;
    int32_t state;
    int32_t cancel;
    char dir[1024];
    char path[1200];
    uint64_t file_size;
    int32_t file_size_mb;
    int32_t test_mask;
    int32_t duration_ms;
    int32_t test_index;
    double live_mbps;
    double prep_pct;
    bench_result results[BENCH_TESTS];
    char error[256];       // complete before state 5 is stored, never written after
    int32_t file_foreign;  // 1: the file at the path is another user's and stays where it is
    char progress_json[8192];
    char result_json[8192];
    // Result reports formatted with rows; counted before the rows are read (see the worker).
    uint32_t result_reads;
    db_thread* worker;
};

// The claimed session of id, or NULL when id is outside 0..3 or names a free slot.
bench_session* session_claimed(int32_t id);

// The worker body: carries one claimed session from preparation to its final state.
void bench_thread(void* arg);

// The version text; diskbench_version and the result report share it.
extern const char BENCH_VERSION[];

#endif
