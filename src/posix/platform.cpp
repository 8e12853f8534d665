// Linux clock, aligned buffers, threads and sleep.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "fault.h"
#include "posix_internal.h"

namespace {
// Wraps the POSIX clock, allocator, threads and sleep for the benchmark. Time is read from the
// monotonic clock, so setting the wall clock does not disturb a measurement. Buffers and thread
// records come in pairs of calls: each must go back through its own free or join, which also keeps
// the allocation tracking balanced.
constexpr int64_t NANOS_PER_SECOND = 1000000000;
}

double db_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return db_ticks_to_ms(static_cast<int64_t>(ts.tv_sec) * NANOS_PER_SECOND + ts.tv_nsec,
                          NANOS_PER_SECOND);
}

void* db_aligned_alloc(uint64_t size) {
    if (db_fault_hit(DB_FAULT_ALIGNED)) return nullptr;
    void* p = nullptr;
    // posix_memalign may answer a size of 0 with a null pointer, which callers would read as
    // failure, so one byte is asked for.
    if (posix_memalign(&p, 4096, size ? size : 1) != 0) return nullptr;
    db_track_alloc(p);
    return p;
}

void db_aligned_free(void* p) {
    if (!p) return;
    db_track_free(p);
    free(p);
}

static void* db_thread_tramp(void* param) {
    auto* t = static_cast<db_thread*>(param);
    t->fn(t->arg);
    return nullptr;
}

db_thread* db_thread_start(void (*fn)(void*), void* arg) {
    auto* t = static_cast<db_thread*>(db_calloc(1, sizeof(db_thread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    if (db_fault_hit(DB_FAULT_THREAD) ||
        pthread_create(&t->handle, nullptr, db_thread_tramp, t) != 0) {
        db_free(t);
        return nullptr;
    }
    return t;
}

void db_thread_join(db_thread* t) {
    if (!t) return;
    pthread_join(t->handle, nullptr);
    db_free(t);
}

void db_sleep_ms(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal leaves the unslept rest in left, and the loop sleeps only that.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
