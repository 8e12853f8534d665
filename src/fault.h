// Test seam for failures that no real system produces on demand, and a count of live allocations.
#ifndef KELVORAN_DISKBENCH_FAULT_H
#define KELVORAN_DISKBENCH_FAULT_H

#include <atomic>
#include <cstdint>

enum db_fault_point : int {
    DB_FAULT_CALLOC,   // a library record or the slot array
    DB_FAULT_ALIGNED,  // an I/O buffer
    DB_FAULT_THREAD,   // thread creation
    DB_FAULT_IO,       // a request of the timed run, which then completes as failed
    DB_FAULT_URING,    // io_uring set-up, which then reports EPERM
    DB_FAULT_EAGAIN,   // an io_uring completion, which then reports -EAGAIN
    DB_FAULT_FIXED,    // registering a file or buffers with io_uring, which is then refused
    DB_FAULT_COUNT
};

// Makes the nth call from now at point fail (1 is the next); 0 disarms it.
void db_fault_arm(db_fault_point point, int32_t nth);
// Makes every call at point fail until released; what no countdown can give: a fault
// that comes back on every retry.
void db_fault_hold(db_fault_point point, bool held);
// Set by the first arm or hold and never cleared: until then every point costs one load, which
// the timed run pays a few times per request.
extern std::atomic<bool> g_db_fault_used;
bool db_fault_hit_armed(db_fault_point point);

// True when this call at point is the one that was armed to fail, or the point is held.
inline bool db_fault_hit(db_fault_point point) {
    return g_db_fault_used.load(std::memory_order_acquire) && db_fault_hit_armed(point);
}

// Blocks from db_calloc and db_aligned_alloc that are not yet released.
int64_t db_live_allocations();
void db_track_alloc(const void* p);
void db_track_free(const void* p);

#endif
