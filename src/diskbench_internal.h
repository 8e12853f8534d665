// The records shared across the library and the db_ primitives that each platform layer provides.
#ifndef KELVORAN_DISKBENCH_INTERNAL_H
#define KELVORAN_DISKBENCH_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// One row of the test catalogue.
struct bench_test {
    const char* name;     // the pair's name, as the result report shows it
    int32_t is_read;      // 1 read test, 0 write test
    int32_t random;       // 1 random offsets, 0 sequential
    uint32_t block_size;  // bytes per request
    int32_t queue_depth;  // requests kept in flight
    int32_t duration_ms;  // 0 in the catalogue; set in the worker's own copy
};

// The measurements of one test. Written by the timed run while host threads read it.
struct bench_result {
    int32_t done;  // 1 once the test ran out its time with at least one completion
    double mbps;   // 10^6 bytes per second
    double iops;
    double lat_us;  // mean request latency
};

// An open test file; each platform defines it (handle, completion queue).
struct db_file;
// A started worker thread; each platform defines it (handle, fn, arg).
struct db_thread;

// Engine return codes of db_file_fill and db_run_test.
// DB_REFUSED: the test file at the path is another user's, which the preparation leaves alone.
enum : int32_t { DB_FINISHED = 0, DB_CANCELLED = 1, DB_FAILED = -1, DB_REFUSED = -2 };

// ---- Fields shared between host threads and a worker ----------------------
// They are plain, naturally aligned fields, always accessed whole through these.

template <class T>
inline T db_load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T>
inline void db_store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <class T>
inline T db_load_acquire(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <class T>
inline void db_store_release(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// ---- Generator ------------------------------------------------------------

// One xorshift64 (13, 7, 17) step; every draw steps first and uses the new state.
inline uint64_t db_xorshift64(uint64_t& state) {
    uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return x;
}

// ---- Clock, buffers, threads (platform) -----------------------------------

// counter × 1000.0 / frequency, in that order; both platforms convert through it.
double db_ticks_to_ms(int64_t counter, int64_t frequency);
double db_now_ms();
void* db_aligned_alloc(uint64_t size);                     // 4096-aligned, or NULL
void db_aligned_free(void* p);                             // accepts NULL
db_thread* db_thread_start(void (*fn)(void*), void* arg);  // NULL when not started
void db_thread_join(db_thread* t);                         // accepts NULL
void db_sleep_ms(uint32_t ms);

// Zero-filled heap record for the library's own records; db_free accepts NULL.
void* db_calloc(size_t count, size_t size);
void db_free(void* p);

// ---- Test-file access (platform) ------------------------------------------

// The test file's path in dir, "kvdiskbench.tmp" after the platform's separator
// unless dir already ends in one. Bounded like snprintf: cut to cap, always
// NUL-terminated, returns the length the whole path has.
int db_test_file_path(char* out, size_t cap, const char* dir);

// Opens the prepared test file for one timed test: read-only or write-only,
// asynchronous, unbuffered and written through when direct. On failure NULL,
// with the operating system's error number (or 0) stored through oserr.
db_file* db_file_open(const char* path, int32_t write, int32_t direct, int32_t* oserr);
void db_file_close(db_file* f);         // accepts NULL
void db_file_delete(const char* path);  // silent when missing or still held open

// ---- Test-file preparation ------------------------------------------------

// Creates or truncates the test file and writes size bytes of the fixed
// pattern. DB_FINISHED, DB_CANCELLED (file deleted), DB_FAILED, or DB_REFUSED (nothing written,
// the file left as it was).
int32_t db_file_fill(const char* path, uint64_t size, int32_t* cancel, double* pct);

constexpr uint64_t DB_FILL_SEED = 0x9E3779B97F4A7C15ull;
constexpr uint32_t DB_FILL_CHUNK = 4194304;    // bytes per write
constexpr uint32_t DB_FILL_FRESH_WORDS = 512;  // words renewed at the start of every chunk

// The operating system's side of the preparation. A handle is an intptr_t,
// DB_FILL_NONE when there is none.
constexpr intptr_t DB_FILL_NONE = -1;
constexpr intptr_t DB_FILL_FOREIGN = -2;  // the file at the path may not be taken
// Creates or truncates path for writing, with no other handle allowed on it.
intptr_t db_fill_create(const char* path);
// Writes len bytes at the current position: 0, or -1 on failure or a short write.
int32_t db_fill_write(intptr_t h, const void* data, uint32_t len);
// Flushes the data to the device and closes the handle: 0, or -1 when the flush or the close
// failed.
int32_t db_fill_close(intptr_t h);

// ---- Asynchronous requests on an open file (platform) ---------------------

constexpr int32_t DB_MAX_QUEUE_DEPTH = 64;

struct db_io_completion {
    int32_t slot;     // the slot whose request finished
    int32_t ok;       // 0 when the request failed
    uint32_t bytes;   // bytes transferred; may be fewer than asked
    double taken_ms;  // db_now_ms() read after the completion was posted, before it was handed
                      // out; completions found together share one reading
};

// Starts one transfer of len bytes at offset from buf, tagged with slot
// (0 to DB_MAX_QUEUE_DEPTH-1). 0: in flight, a completion will follow.
// -1: refused, no completion will follow.
int32_t db_io_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                    uint64_t offset);
// Takes one completion, waiting at most timeout_ms. 1 when one was taken, 0
// when the wait ran out or failed.
int32_t db_io_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out);
// Asks the system to cancel every request still in flight on f; their
// completions are still to be taken.
void db_io_cancel(db_file* f);
// Lets the system map a run's buffers once, before the clock starts, instead of on every
// request: buffers[k] is the one slot k uses, len bytes long. Where the system refuses,
// requests go as before; either way they behave the same. They stay mapped until the file is
// closed or the next run registers its own. No request may be in flight.
void db_io_register_buffers(db_file* f, void* const* buffers, int32_t count, uint32_t len);
// Waits, where the system offers such a wait, until no request of f is in
// flight any more: 1 then, and f takes no further requests. 0 where the system
// cannot tell; what was in flight may still be.
int32_t db_io_wait_all(db_file* f);

// ---- Timed run -------------------------------------------------------------

int32_t db_run_test(db_file* f, uint64_t file_size, const bench_test* test, int32_t* cancel,
                    double* live_mbps, bench_result* result);

#endif
