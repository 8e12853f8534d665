// io_uring completion queue of an open test file: set-up, issue, completion and cancellation.
#include <atomic>
#include <cerrno>
#include <csignal>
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

// user_data of the cancellation request and of the tick; every request of a slot carries the
// slot number.
constexpr uint64_t CANCEL_TAG = ~0ull;
constexpr uint64_t TICK_TAG = ~0ull - 1;

// Re-issues wait in the submission queue until the completions found together have all been
// handed out, and the next wait submits them in the same call, as the least a program can do.
// Past this many they go at once, so that a device is never left idle for long behind a large
// batch: at queue depth 32 on zram, four at a time cost a submission per four requests and up
// to a tenth more CPU per request than one per batch, sixteen as little as one per batch
// (bench/README.md).
constexpr unsigned SUBMIT_BATCH = 16;

// The longest a tick is armed ahead: the timed run's steady wait.
constexpr double TICK_MS = 200.0;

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

// Publishes what the issues prepared, as liburing's submission does, and makes one call that
// submits it and waits for min_wait completions. liburing 2.3's submit-and-wait looks at the
// completion queue before and after the system call, which was more than a quarter of the
// instructions the run spent per request (bench/README.md). Returns the number submitted or a
// negative errno.
int enter(db_file* f, unsigned min_wait, unsigned flags, void* arg, size_t arg_size) {
    io_uring* ring = &f->ring;
    io_uring_sq* sq = &ring->sq;
    unsigned tail = sq->sqe_tail;
    if (sq->sqe_head != tail) {
        sq->sqe_head = tail;
        io_uring_smp_store_release(sq->ktail, tail);
    }
    int fd = ring->ring_fd;
    if (f->ring_registered) {
        flags |= IORING_ENTER_REGISTERED_RING;
        fd = ring->enter_ring_fd;
    }
    return io_uring_enter2(static_cast<unsigned>(fd), tail - *sq->khead, min_wait,
                           flags | IORING_ENTER_GETEVENTS, static_cast<sigset_t*>(arg), arg_size);
}

// A wait bounded by its own timeout: the kernel arms a timer for every such wait that sleeps.
int enter_timed(db_file* f, double left_ms) {
    auto left_ns = static_cast<long long>(left_ms * 1e6);
    __kernel_timespec ts{left_ns / 1000000000LL, left_ns % 1000000000LL};
    if (!(f->ring.features & IORING_FEAT_EXT_ARG)) {
        io_uring_cqe* ready = nullptr;
        return io_uring_submit_and_wait_timeout(&f->ring, &ready, 1, &ts, nullptr);
    }
    io_uring_getevents_arg arg{0, _NSIG / 8, 0, reinterpret_cast<uint64_t>(&ts)};
    return enter(f, 1, IORING_ENTER_EXT_ARG, &arg, sizeof arg);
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

// The bound of the waits that sleep: one timeout request, due when the wait that armed it
// runs out, and armed again only after it fired. Where requests are handed to io-wq workers
// every wait sleeps, and a timer of its own for each cost the waiting thread a few per cent of
// its CPU time per request at queue depth 1 (bench/README.md); one timer per wait's length
// costs nothing that shows. The timespec stays in f until the kernel has read it.
bool arm_tick(db_file* f, double due_ms) {
    io_uring_sqe* sqe = next_sqe(&f->ring);
    if (!sqe) return false;
    auto due_ns = static_cast<long long>(due_ms * 1e6);
    f->tick_ts = __kernel_timespec{due_ns / 1000000000LL, due_ns % 1000000000LL};
    io_uring_prep_timeout(sqe, &f->tick_ts, 0, IORING_TIMEOUT_ABS);
    io_uring_sqe_set_data64(sqe, TICK_TAG);
    f->tick_armed = 1;
    f->tick_due_ms = due_ms;
    return true;
}

// Sleeps until a completion, or until until_ms (left_ms from now) at the latest. A tick due by
// then bounds the sleep where one is armed or can be; one is never due more than TICK_MS ahead,
// so that a long wait that ends early (a drain) leaves none that outlasts the next short one.
// A tick due later leaves this wait to a timer of its own.
int sleep_until(db_file* f, double until_ms, double left_ms) {
    double due_ms = left_ms > TICK_MS ? until_ms - left_ms + TICK_MS : until_ms;
    if (f->tick_armed ? f->tick_due_ms <= until_ms : !f->tick_refused && arm_tick(f, due_ms)) {
        return enter(f, 1, 0, nullptr, 0);
    }
    return enter_timed(f, left_ms);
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
            io_uring_cqe* cqe =
                &ring->cq.cqes[io_uring_cqe_index(ring, *ring->cq.khead, ring->cq.ring_mask)];
            uint64_t tag = cqe->user_data;
            int32_t res = cqe->res;
            io_uring_cq_advance(ring, 1);
            --f->found_left;
            if (tag == TICK_TAG) {
                // Expiry says -ETIME; a kernel that refuses the request leaves waits to timers.
                f->tick_armed = 0;
                if (res != -ETIME) f->tick_refused = 1;
            }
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
            // A further sleep in this call, after a tick, a signal or a request tried again.
            left_ms = until_ms - db_now_ms();
            if (left_ms <= 0.0) return found_nothing(f);
        }
        slept = true;
        // The call returns the number submitted even when the wait ran out: the completion
        // queue and the clock tell what happened, and only an error other than a signal ends it.
        int ret = sleep_until(f, until_ms, left_ms);
        if (ret >= 0 || ret == -EINTR) continue;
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
