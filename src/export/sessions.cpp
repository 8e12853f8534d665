// The table of four session slots and the exported control functions: start, status, cancel, free,
// version.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "json_text.h"
#include "kelvoran/diskbench.h"
#include "session.h"

// Set once, by the project version in the build.
const char BENCH_VERSION[] = KV_VERSION_TEXT;

namespace {

bench_session g_sessions[BENCH_SLOTS];

// in_use: 0 free, then claimed, then freeing while diskbench_free waits for the worker. A freeing
// slot still answers status and reports; start takes only a free one.
constexpr int32_t SLOT_CLAIMED = 1;
constexpr int32_t SLOT_FREEING = 2;

// Status and cancel calls may read in_use, state and cancel of any slot at any
// moment, so those three are stored atomically here too; everything after them
// is cleared plainly before the slot is published.
static_assert(offsetof(bench_session, dir) == 3 * sizeof(int32_t));
void clear_session(bench_session& s) {
    db_store(s.state, int32_t{DISKBENCH_IDLE});
    db_store(s.cancel, int32_t{0});
    auto* rest = reinterpret_cast<unsigned char*>(&s) + offsetof(bench_session, dir);
    std::memset(rest, 0, sizeof(bench_session) - offsetof(bench_session, dir));
}

bool arguments_valid(const char* dir, int32_t file_size_mb, int32_t test_mask,
                     int32_t duration_ms) {
    if (!dir || dir[0] == '\0') return false;
    if (file_size_mb < DISKBENCH_FILE_SIZE_MB_MIN || file_size_mb > DISKBENCH_FILE_SIZE_MB_MAX)
        return false;
    if (test_mask < 1 || test_mask > DISKBENCH_ALL_TESTS) return false;
    if (duration_ms < DISKBENCH_DURATION_MS_MIN || duration_ms > DISKBENCH_DURATION_MS_MAX)
        return false;
    // Bounded count: a longer text is refused without reading past its 960th byte.
    return strnlen(dir, BENCH_DIR_MAX + 1) <= BENCH_DIR_MAX;
}

}  // namespace

bench_session* session_claimed(int32_t id) {
    if (static_cast<uint32_t>(id) >= BENCH_SLOTS) return nullptr;
    bench_session& s = g_sessions[id];
    return db_load_acquire(s.in_use) != 0 ? &s : nullptr;
}

int32_t diskbench_start(const char* dir, int32_t file_size_mb, int32_t test_mask,
                        int32_t duration_ms) {
    if (!arguments_valid(dir, file_size_mb, test_mask, duration_ms)) return -1;
    int32_t id = 0;
    while (id < BENCH_SLOTS && db_load(g_sessions[id].in_use) != 0) ++id;
    if (id == BENCH_SLOTS) return -2;

    bench_session& s = g_sessions[id];
    if (s.worker) {
        db_thread_join(s.worker);
        s.worker = nullptr;
    }
    clear_session(s);
    s.file_size_mb = file_size_mb;
    s.file_size = static_cast<uint64_t>(static_cast<int64_t>(file_size_mb) << 20);
    s.test_mask = test_mask;
    s.duration_ms = duration_ms;
    s.test_index = -1;
    text_out copy = text_begin(s.dir, sizeof s.dir);
    text_put(copy, dir);
    db_test_file_path(s.path, sizeof s.path, dir);
    db_store_release(s.in_use, SLOT_CLAIMED);

    // The worker may run, or even have ended, before worker is stored; it never reads it.
    s.worker = db_thread_start(bench_thread, &s);
    if (!s.worker) {
        db_store_release(s.in_use, int32_t{0});
        return -3;
    }
    return id;
}

int32_t diskbench_status(int32_t id) {
    bench_session* s = session_claimed(id);
    return s ? db_load_acquire(s->state) : -1;
}

void diskbench_cancel(int32_t id) {
    if (bench_session* s = session_claimed(id)) db_store(s->cancel, int32_t{1});
}

void diskbench_free(int32_t id) {
    bench_session* s = session_claimed(id);
    if (!s) return;
    // One caller takes the slot from claimed to freeing; a second one at the same time would join
    // the same thread twice. It waits for the first, so that either returns with the file gone.
    int32_t claimed = SLOT_CLAIMED;
    if (!std::atomic_ref<int32_t>(s->in_use).compare_exchange_strong(claimed, SLOT_FREEING,
                                                                     std::memory_order_acquire)) {
        while (db_load_acquire(s->in_use) == SLOT_FREEING) db_sleep_ms(1);
        return;
    }
    db_thread* worker = s->worker;
    db_store(s->cancel, int32_t{1});
    if (worker) {
        db_thread_join(worker);
        s->worker = nullptr;
    }
    // Normally the worker has deleted it already; the join makes file_foreign visible here.
    if (s->file_foreign == 0) db_file_delete(s->path);
    db_store_release(s->in_use, int32_t{0});
}

const char* diskbench_version(void) {
    return BENCH_VERSION;
}
