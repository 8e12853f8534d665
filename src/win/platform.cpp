// Windows clock, aligned buffers, threads and sleep.
#include <malloc.h>

#include "fault.h"
#include "win_internal.h"

// Turns the performance counter into milliseconds and supplies aligned memory, threads and sleep
// from the Windows runtime. The counter's frequency is fetched on first use and then shared by all
// readers, with 0 meaning not yet known.
double db_now_ms() {
    // Every worker reads it; the first readers may all store it, and they store the same value.
    static int64_t freq = 0;
    int64_t f = db_load(freq);
    if (f == 0) {
        LARGE_INTEGER li;
        QueryPerformanceFrequency(&li);
        f = li.QuadPart;
        db_store(freq, f);
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return db_ticks_to_ms(counter.QuadPart, f);
}

void* db_aligned_alloc(uint64_t size) {
    if (db_fault_hit(DB_FAULT_ALIGNED)) return nullptr;
    void* p = _aligned_malloc(static_cast<size_t>(size), 4096);
    db_track_alloc(p);
    return p;
}

void db_aligned_free(void* p) {
    if (!p) return;
    db_track_free(p);
    _aligned_free(p);
}

static DWORD WINAPI db_thread_tramp(LPVOID param) {
    auto* t = static_cast<db_thread*>(param);
    t->fn(t->arg);
    return 0;
}

db_thread* db_thread_start(void (*fn)(void*), void* arg) {
    auto* t = static_cast<db_thread*>(db_calloc(1, sizeof(db_thread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    // An armed fault takes the same road as a refused CreateThread: the record is freed and the
    // caller gets null.
    HANDLE h = db_fault_hit(DB_FAULT_THREAD)
                   ? nullptr
                   : CreateThread(nullptr, 0, db_thread_tramp, t, 0, nullptr);
    if (!h) {
        db_free(t);
        return nullptr;
    }
    t->handle = h;
    return t;
}

void db_thread_join(db_thread* t) {
    if (!t) return;
    // The thread reads fn and arg from t, so the record may be freed only after this wait.
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    db_free(t);
}

void db_sleep_ms(uint32_t ms) {
    Sleep(ms);
}
