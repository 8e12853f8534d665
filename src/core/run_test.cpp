// The timed run: keeps queue_depth requests in flight against the open file and measures them.
#include <atomic>

#include "core/run_offsets.h"
#include "diskbench_internal.h"
#include "fault.h"

namespace {

constexpr uint32_t MAIN_WAIT_MS = 200;
constexpr uint32_t DRAIN_WAIT_MS = 2000;
constexpr double LIVE_PERIOD_MS = 250.0;

struct io_slot {
    void* buffer;       // block_size bytes, 4096-aligned; NULL until allocated
    double issue_ms;    // taken just before the current request went to the system
    int32_t in_flight;  // issued and its completion not yet taken
};

struct run {
    db_file* f;
    io_slot* slots;
    int32_t queue_depth;
    int32_t is_read;
    uint32_t block_size;
    int32_t in_flight;
    db_run_offsets offsets;
    uint64_t count;
    uint64_t bytes;
    double latency_ms;
};

// now_ms: a reading taken just before, which becomes the request's issue time.
bool issue(run& r, int32_t k, double now_ms) {
    io_slot& s = r.slots[k];
    uint64_t offset = db_run_next_offset(&r.offsets);
    s.issue_ms = now_ms;
    if (db_io_issue(r.f, k, r.is_read, s.buffer, r.block_size, offset) != 0) return false;
    s.in_flight = 1;
    ++r.in_flight;
    return true;
}

// The one place a request can be made to fail on demand, so that both platforms have it.
// Every request lies inside the prepared file, so one that moved fewer bytes than asked
// means the file changed under the run: it counts as failed, not as a measurement.
bool take(run& r, uint32_t timeout_ms, db_io_completion& c) {
    if (!db_io_wait(r.f, timeout_ms, &c)) return false;
    r.slots[c.slot].in_flight = 0;
    --r.in_flight;
    if (db_fault_hit(DB_FAULT_IO) || c.bytes != r.block_size) c.ok = 0;
    return true;
}

void count(run& r, const db_io_completion& c, double now_ms) {
    ++r.count;
    r.bytes += c.bytes;
    r.latency_ms += now_ms - r.slots[c.slot].issue_ms;
}

// Collects what is in flight; only the deadline's drain counts what it collects.
void drain(run& r, bool counting) {
    for (int32_t n = r.in_flight; n > 0; --n) {
        db_io_completion c;
        if (!take(r, DRAIN_WAIT_MS, c)) return;
        if (counting && c.ok) count(r, c, c.taken_ms);
    }
}

// Requests that outlived a drain: cancel them and collect what finishes within bounded waits.
// What is left after that is waited for where the system can wait for it, so that its buffers
// can go back.
void settle(run& r) {
    if (r.in_flight == 0) return;
    db_io_cancel(r.f);
    while (r.in_flight > 0) {
        db_io_completion c;
        if (!take(r, DRAIN_WAIT_MS, c)) break;
    }
    if (r.in_flight == 0 || !db_io_wait_all(r.f)) return;
    for (int32_t k = 0; k < r.queue_depth; ++k) r.slots[k].in_flight = 0;
    r.in_flight = 0;
}

// Buffers kept for requests that may still be under way, for the life of the process. Listed
// rather than dropped, so that a leak checker can tell them from a leak.
constexpr uint32_t KEPT_MAX = 4096;
void* g_kept[KEPT_MAX];
std::atomic<uint32_t> g_kept_count;

void keep(void* buffer) {
    uint32_t n = g_kept_count.fetch_add(1, std::memory_order_relaxed);
    if (n < KEPT_MAX) g_kept[n] = buffer;
}

// A buffer whose request may still be under way is kept: the system could still write into it.
void release(run& r) {
    for (int32_t k = 0; k < r.queue_depth; ++k) {
        if (r.slots[k].in_flight) {
            keep(r.slots[k].buffer);
        } else {
            db_aligned_free(r.slots[k].buffer);
        }
    }
    db_free(r.slots);
}

// Ahead of the clock, so that the timed loop neither maps nor allocates anything.
void register_buffers(run& r) {
    void* buffers[DB_MAX_QUEUE_DEPTH];
    for (int32_t k = 0; k < r.queue_depth; ++k) buffers[k] = r.slots[k].buffer;
    db_io_register_buffers(r.f, buffers, r.queue_depth, r.block_size);
}

void clear(bench_result* result) {
    db_store(result->done, 0);
    db_store(result->mbps, 0.0);
    db_store(result->iops, 0.0);
    db_store(result->lat_us, 0.0);
}

// The steady state: every completion re-issues its own slot at once. Returns the outcome;
// on the deadline the counted drain has run.
// The reading that came with a completion serves as its completion time, as the re-issue's
// issue time and as the time of the next turn's deadline test: nothing that takes time comes
// between them, and on a fast device each reading costs a few per cent of a request. Only a
// wait that ran out reads the clock here.
int32_t steady(run& r, double start_ms, double deadline_ms, int32_t* cancel, double* live_mbps) {
    double mark_ms = start_ms;
    uint64_t mark_bytes = 0;
    double now_ms = db_now_ms();
    for (;;) {
        if (!(now_ms < deadline_ms)) {
            drain(r, true);
            return DB_FINISHED;
        }
        if (cancel && db_load(*cancel) != 0) {
            drain(r, false);
            return DB_CANCELLED;
        }
        db_io_completion c;
        if (!take(r, MAIN_WAIT_MS, c)) {
            now_ms = db_now_ms();
            continue;
        }
        now_ms = c.taken_ms;
        if (!c.ok) {
            drain(r, false);
            return DB_FAILED;
        }
        count(r, c, now_ms);
        if (now_ms - mark_ms >= LIVE_PERIOD_MS) {
            if (live_mbps) {
                double mb = static_cast<double>(r.bytes - mark_bytes) / 1000000.0;
                db_store(*live_mbps, mb / ((now_ms - mark_ms) / 1000.0));
            }
            mark_ms = now_ms;
            mark_bytes = r.bytes;
        }
        if (!issue(r, c.slot, now_ms)) {
            drain(r, false);
            return DB_FAILED;
        }
    }
}

void publish(const run& r, double start_ms, double* live_mbps, bench_result* result) {
    double seconds = (db_now_ms() - start_ms) / 1000.0;
    if (seconds <= 0.0) seconds = 0.001;
    double n = static_cast<double>(r.count);
    double mbps = static_cast<double>(r.bytes) / 1000000.0 / seconds;
    db_store(result->done, 1);
    db_store(result->mbps, mbps);
    db_store(result->iops, n / seconds);
    db_store(result->lat_us, r.latency_ms / n * 1000.0);
    if (live_mbps) db_store(*live_mbps, mbps);
}

}  // namespace

int32_t db_run_test(db_file* f, uint64_t file_size, const bench_test* test, int32_t* cancel,
                    double* live_mbps, bench_result* result) {
    if (!result) return DB_FAILED;
    clear(result);
    if (!f || !test) return DB_FAILED;
    uint32_t block_size = test->block_size;
    int32_t queue_depth = test->queue_depth;
    if (block_size == 0 || file_size < block_size || queue_depth < 1 ||
        queue_depth > DB_MAX_QUEUE_DEPTH) {
        return DB_FAILED;
    }

    run r{};
    r.f = f;
    r.queue_depth = queue_depth;
    r.is_read = test->is_read;
    r.block_size = block_size;
    r.slots = static_cast<io_slot*>(db_calloc(static_cast<size_t>(queue_depth), sizeof(io_slot)));
    if (!r.slots) return DB_FAILED;
    db_run_offsets_init(&r.offsets, file_size, block_size, test->random, queue_depth);
    for (int32_t k = 0; k < queue_depth; ++k) {
        r.slots[k].buffer = db_aligned_alloc(block_size);
        if (!r.slots[k].buffer) {
            release(r);
            return DB_FAILED;
        }
        if (!r.is_read) db_run_fill_words(&r.offsets, r.slots[k].buffer, block_size);
    }
    register_buffers(r);

    double start_ms = db_now_ms();
    double deadline_ms = start_ms + static_cast<double>(test->duration_ms);
    int32_t outcome = DB_FINISHED;
    for (int32_t k = 0; k < queue_depth; ++k) {
        if (!issue(r, k, db_now_ms())) {
            outcome = DB_FAILED;
            break;
        }
    }
    if (outcome == DB_FAILED) {
        drain(r, false);
    } else {
        outcome = steady(r, start_ms, deadline_ms, cancel, live_mbps);
        if (outcome == DB_FINISHED && r.count > 0) publish(r, start_ms, live_mbps, result);
    }
    settle(r);
    release(r);
    return outcome;
}
