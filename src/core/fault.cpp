// Fault seam and live-allocation count; cheap enough to stay in the shipped library.
#include "fault.h"

#include <atomic>

namespace {
// Makes a chosen point fail on demand, at its nth hit or for as long as it is held, and keeps a
// balance of live allocations.
std::atomic<int32_t> g_countdown[DB_FAULT_COUNT];
std::atomic<bool> g_held[DB_FAULT_COUNT];
std::atomic<int64_t> g_live;
}  // namespace

std::atomic<bool> g_db_fault_used;

void db_fault_arm(db_fault_point point, int32_t nth) {
    g_countdown[point].store(nth, std::memory_order_relaxed);
    // Stored after the countdown with release order, so an acquire read that sees the flag also
    // sees the countdown.
    g_db_fault_used.store(true, std::memory_order_release);
}

void db_fault_hold(db_fault_point point, bool held) {
    g_held[point].store(held, std::memory_order_relaxed);
    g_db_fault_used.store(true, std::memory_order_release);
}

bool db_fault_hit_armed(db_fault_point point) {
    // A hold wins and leaves the countdown untouched.
    if (g_held[point].load(std::memory_order_relaxed)) return true;
    std::atomic<int32_t>& c = g_countdown[point];
    int32_t n = c.load(std::memory_order_relaxed);
    while (n > 0) {
        // A failed exchange reloads n, so concurrent hits take different counts. Armed with 3, two
        // hits pass, the third fails and later ones pass.
        if (c.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}

int64_t db_live_allocations() {
    return g_live.load(std::memory_order_relaxed);
}

void db_track_alloc(const void* p) {
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
}

void db_track_free(const void* p) {
    if (p) g_live.fetch_sub(1, std::memory_order_relaxed);
}
