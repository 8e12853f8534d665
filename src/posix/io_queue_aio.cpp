// Kernel AIO completion queue of an open test file, where io_uring is refused.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix_internal.h"

namespace {

// Issues wait until the completions found together have been handed out, and the next wait
// submits them in one io_submit, as the least a program can do: one io_submit per request cost
// a fifth to two fifths more CPU per request at queue depth 32 (bench/README.md). Past this many
// they go at once, so that a device never waits long behind a large batch.
constexpr int32_t SUBMIT_BATCH = 16;

// What the kernel does not take still gets its completion, as failed, so that every issue
// that returned 0 is answered.
void submit_pending(db_file* f) {
    int32_t taken = 0;
    while (taken < f->pending_count) {
        long n;
        do {
            n = syscall(SYS_io_submit, f->aio, static_cast<long>(f->pending_count - taken),
                        f->pending + taken);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        taken += static_cast<int32_t>(n);
    }
    for (int32_t i = taken; i < f->pending_count; ++i) {
        f->refused |= 1ull << f->pending[i]->aio_data;
    }
    f->pending_count = 0;
}

int32_t hand_out(db_file* f, int32_t slot, int64_t res, double taken_ms, db_io_completion* out) {
    f->busy &= ~(1ull << slot);
    out->slot = slot;
    out->ok = res >= 0;
    out->bytes = res >= 0 ? static_cast<uint32_t>(res) : 0;
    out->taken_ms = taken_ms;
    return 1;
}

}  // namespace

int db_aio_setup(db_file* f) {
    f->aio = 0;
    if (syscall(SYS_io_setup, DB_MAX_QUEUE_DEPTH, &f->aio) != 0) return -errno;
    return 0;
}

// io_destroy cancels what it can and waits for the rest before it returns.
void db_aio_teardown(db_file* f) {
    if (f->aio != 0) syscall(SYS_io_destroy, f->aio);
    f->aio = 0;
}

// Only prepares the request: the next wait submits it together with any others.
int32_t db_aio_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                     uint64_t offset) {
    iocb* cb = &f->iocbs[slot];
    std::memset(cb, 0, sizeof *cb);
    cb->aio_data = static_cast<uint64_t>(slot);
    cb->aio_lio_opcode = is_read ? IOCB_CMD_PREAD : IOCB_CMD_PWRITE;
    cb->aio_fildes = static_cast<uint32_t>(f->fd);
    cb->aio_buf = reinterpret_cast<uintptr_t>(buf);
    cb->aio_nbytes = len;
    cb->aio_offset = static_cast<int64_t>(offset);
    f->pending[f->pending_count++] = cb;
    f->busy |= 1ull << slot;
    return 0;
}

// The clock is read once for all the completions that one look finds.
int32_t db_aio_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out) {
    bool found_all = f->event_next == f->event_count;
    if (f->pending_count >= SUBMIT_BATCH || (found_all && f->pending_count > 0)) {
        submit_pending(f);
    }
    if (f->refused != 0) {
        auto slot = static_cast<int32_t>(__builtin_ctzll(f->refused));
        f->refused &= f->refused - 1;
        return hand_out(f, slot, -1, db_now_ms(), out);
    }
    if (found_all) {
        if (f->busy == 0) return 0;
        timespec ts{static_cast<time_t>(timeout_ms / 1000),
                    static_cast<long>(timeout_ms % 1000) * 1000000L};
        long n;
        do {
            n = syscall(SYS_io_getevents, f->aio, 1L, static_cast<long>(DB_MAX_QUEUE_DEPTH),
                        f->events, &ts);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return 0;
        f->event_next = 0;
        f->event_count = static_cast<int32_t>(n);
        f->events_ms = db_now_ms();
    }
    const io_event& e = f->events[f->event_next++];
    return hand_out(f, static_cast<int32_t>(e.data), e.res, f->events_ms, out);
}

// Direct requests on a block device are rarely cancellable; those that are still complete
// through io_getevents, the others just finish.
void db_aio_cancel(db_file* f) {
    submit_pending(f);
    for (int32_t slot = 0; slot < DB_MAX_QUEUE_DEPTH; ++slot) {
        if (!(f->busy & (1ull << slot)) || (f->refused & (1ull << slot))) continue;
        io_event result;
        syscall(SYS_io_cancel, f->aio, &f->iocbs[slot], &result);
    }
}

// io_destroy returns only once every request has ended, so after it nothing can still write into
// the buffers. It waits as long as the device takes.
int32_t db_aio_wait_all(db_file* f) {
    db_aio_teardown(f);
    f->busy = 0;
    f->refused = 0;
    f->pending_count = 0;
    f->event_next = f->event_count = 0;
    return 1;
}
