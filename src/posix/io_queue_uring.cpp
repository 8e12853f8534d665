// io_uring completion queue of an open test file: set-up, issue, completion and cancellation.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "fault.h"
#include "posix_internal.h"

namespace {

// Newest flags first; each EINVAL drops the next group, as older kernels lack them.
constexpr unsigned SETUP_FLAGS[] = {
    IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER |
        IORING_SETUP_DEFER_TASKRUN,
    IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN,
    IORING_SETUP_CQSIZE,
    0,
};

// user_data of the cancellation request; every request of a slot carries the slot number.
constexpr uint64_t CANCEL_TAG = ~0ull;

// Re-issues wait in the submission queue until the completions found together have all been
// handed out, and the next wait submits them in the same call, as the least a program can do.
// Past this many they go at once, so that a device is never left idle for long behind a large
// batch: at queue depth 32 on zram, four at a time cost a submission per four requests and up
// to a tenth more CPU per request than one per batch, sixteen as little as one per batch
// (bench/README.md).
constexpr unsigned SUBMIT_BATCH = 16;

// A request that keeps asking to be tried again fails after this many tries, so that a device
// that never takes it cannot hold the run.
constexpr int32_t EAGAIN_RETRIES = 8;

// liburing maps and unmaps a ring with raw system calls, which ThreadSanitizer does not see,
// so a ring that another worker's ring left at the same address would look like a race.
// The kernel unmaps one before it maps the next there; this release and acquire say so.
std::atomic<uint32_t> g_ring_unmaps;

// A wait that found nothing hands control back to a caller that may do anything before the
// next one: its last reading no longer stands for that wait's start.
int32_t found_nothing(db_file* f) {
    f->found_recent = 0;
    return 0;
}

// The queue holds DB_MAX_QUEUE_DEPTH entries, so a full one means only that earlier
// entries were never submitted.
io_uring_sqe* next_sqe(io_uring* ring) {
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (!sqe && io_uring_submit(ring) >= 0) sqe = io_uring_get_sqe(ring);
    return sqe;
}

// The slot's registered buffer, when the request lies within it.
bool uses_fixed_buffer(const db_file* f, int32_t slot, const db_uring_request& q) {
    return slot < f->fixed_count && f->fixed_bufs[slot] == q.buf && q.len <= f->fixed_len;
}

bool prepare(db_file* f, int32_t slot) {
    io_uring_sqe* sqe = next_sqe(&f->ring);
    if (!sqe) return false;
    const db_uring_request& q = f->requests[slot];
    // The registered file is index 0 of the ring's table.
    int fd = f->fixed_file ? 0 : f->fd;
    if (uses_fixed_buffer(f, slot, q)) {
        if (q.is_read) {
            io_uring_prep_read_fixed(sqe, fd, q.buf, q.len, q.offset, slot);
        } else {
            io_uring_prep_write_fixed(sqe, fd, q.buf, q.len, q.offset, slot);
        }
    } else if (q.is_read) {
        io_uring_prep_read(sqe, fd, q.buf, q.len, q.offset);
    } else {
        io_uring_prep_write(sqe, fd, q.buf, q.len, q.offset);
    }
    if (f->fixed_file) sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, static_cast<uint64_t>(slot));
    return true;
}

}  // namespace

int db_uring_setup(db_file* f) {
    if (db_fault_hit(DB_FAULT_URING)) return -EPERM;
    int err = -EINVAL;
    for (unsigned flags : SETUP_FLAGS) {
        io_uring_params p;
        std::memset(&p, 0, sizeof p);
        p.flags = flags;
        p.cq_entries = 2 * DB_MAX_QUEUE_DEPTH;
        err = io_uring_queue_init_params(DB_MAX_QUEUE_DEPTH, &f->ring, &p);
        if (err != -EINVAL) break;
    }
    g_ring_unmaps.load(std::memory_order_acquire);
    if (err == 0) db_uring_register_ring(f);
    return err;
}

// Requests still in flight are cancelled by the kernel, which keeps the ring's memory until
// they end; their buffers are the run's to keep (db_uring_wait_all).
void db_uring_teardown(db_file* f) {
    db_uring_unregister_all(f);
    g_ring_unmaps.fetch_add(1, std::memory_order_release);
    io_uring_queue_exit(&f->ring);
}

// Only prepares the entry: the next wait submits it together with any others.
int32_t db_uring_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                       uint64_t offset) {
    f->requests[slot] = db_uring_request{buf, offset, len, is_read, 0};
    if (!prepare(f, slot)) return -1;
    f->busy |= 1ull << slot;
    return 0;
}

// Sleeps no longer than timeout_ms in all, retries included, so that the caller's deadline and
// cancel flag are looked at again.
// The clock is read once for all the completions that one look at the queue finds: the tail is
// read first, so each of them was posted before the reading. Between two waits that both took
// a completion the caller only counts and re-issues, so the last such reading stands for the
// start of the wait, and a wait that sleeps reads no clock of its own.
int32_t db_uring_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out) {
    io_uring* ring = &f->ring;
    if (io_uring_sq_ready(ring) >= SUBMIT_BATCH) io_uring_submit(ring);
    auto timeout = static_cast<double>(timeout_ms);
    double until_ms = f->found_recent ? f->found_ms + timeout : -1.0;
    bool slept = false;
    for (;;) {
        // Completions already posted are handed out without a system call.
        if (f->found_left == 0 && (f->found_left = io_uring_cq_ready(ring)) > 0) {
            f->found_ms = db_now_ms();
            f->found_recent = 1;
        }
        while (f->found_left > 0) {
            io_uring_cqe* cqe = &ring->cq.cqes[io_uring_cqe_index(ring, *ring->cq.khead,
                                                                 ring->cq.ring_mask)];
            uint64_t tag = cqe->user_data;
            int32_t res = cqe->res;
            io_uring_cq_advance(ring, 1);
            --f->found_left;
            if (tag >= static_cast<uint64_t>(DB_MAX_QUEUE_DEPTH)) continue;
            auto slot = static_cast<int32_t>(tag);
            if (res >= 0 && db_fault_hit(DB_FAULT_EAGAIN)) res = -EAGAIN;
            // A direct request split in several parts may ask to be tried again.
            db_uring_request& q = f->requests[slot];
            if (res == -EAGAIN && q.retries < EAGAIN_RETRIES && prepare(f, slot)) {
                ++q.retries;
                continue;
            }
            f->busy &= ~(1ull << slot);
            out->slot = slot;
            out->ok = res >= 0;
            out->bytes = res >= 0 ? static_cast<uint32_t>(res) : 0;
            out->taken_ms = f->found_ms;
            return 1;
        }
        if (f->busy == 0) return found_nothing(f);
        double left_ms = timeout;
        if (until_ms < 0.0) {
            until_ms = db_now_ms() + timeout;
        } else if (slept) {
            // A further sleep in this call, after a signal or a request tried again.
            left_ms = until_ms - db_now_ms();
            if (left_ms <= 0.0) return found_nothing(f);
        }
        slept = true;
        // One call submits what the issues prepared and waits for the next completion.
        // liburing 2.3 returns the number submitted even when the wait ran out, so only the
        // completion pointer tells.
        auto left_ns = static_cast<long long>(left_ms * 1e6);
        __kernel_timespec ts{left_ns / 1000000000LL, left_ns % 1000000000LL};
        io_uring_cqe* ready = nullptr;
        int ret = io_uring_submit_and_wait_timeout(ring, &ready, 1, &ts, nullptr);
        if (ready || ret == -EINTR) continue;
        return found_nothing(f);
    }
}

void db_uring_cancel(db_file* f) {
    if (f->busy == 0) return;
    io_uring_sqe* sqe = next_sqe(&f->ring);
    if (!sqe) return;
    // Block-device requests already under way cannot be cancelled; they just finish.
    io_uring_prep_cancel_fd(sqe, f->fd, IORING_ASYNC_CANCEL_ALL);
    io_uring_sqe_set_data64(sqe, CANCEL_TAG);
    io_uring_submit(&f->ring);
}

// Closing the ring returns before the kernel has ended what was in flight, and nothing tells
// when it has: the buffers of requests that may still run stay allocated rather than be
// handed back to a heap the kernel could still write into.
int32_t db_uring_wait_all(db_file*) {
    return 0;
}
