// Registration of the test file and a run's buffers with an io_uring ring, so that requests skip
// looking up the descriptor and pinning the pages each time. Every refusal leaves plain requests.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/uio.h>

#include <cerrno>

#include "fault.h"
#include "posix_internal.h"

// The test file, and the ring's own descriptor, which every wait would otherwise look up.
void db_uring_register_ring(db_file* f) {
    f->ring_registered = io_uring_register_ring_fd(&f->ring) == 1 ? 1 : 0;
    f->fixed_file = 0;
    if (db_fault_hit(DB_FAULT_FIXED)) return;
    if (io_uring_register_files(&f->ring, &f->fd, 1) == 0) f->fixed_file = 1;
}

namespace {

// tmpfs serves a direct request by copying through its page cache, pinning nothing, and there
// registered buffers made 1 MiB requests about a seventh slower and 4 KiB ones up to a quarter
// (bench/README.md); block storage gains from them.
bool pins_pages(int fd) {
    struct statfs s;
    return fstatfs(fd, &s) != 0 || s.f_type != TMPFS_MAGIC;
}

}  // namespace

// Pinned pages count against RLIMIT_MEMLOCK for users without CAP_IPC_LOCK, and the ring's own
// pages with them, so an ordinary user's 8 MiB refuses 8 × 1 MiB with ENOMEM. Then as many
// buffers as fit are registered, and the other slots go plain.
void db_uring_register_buffers(db_file* f, void* const* buffers, int32_t count, uint32_t len) {
    f->found_recent = 0;  // a new run: the last reading is the previous run's
    if (f->fixed_count > 0) io_uring_unregister_buffers(&f->ring);
    f->fixed_count = 0;
    if (count < 1 || count > DB_MAX_QUEUE_DEPTH || len == 0 || !pins_pages(f->fd)) return;
    if (db_fault_hit(DB_FAULT_FIXED)) return;
    iovec iov[DB_MAX_QUEUE_DEPTH];
    for (int32_t k = 0; k < count; ++k) iov[k] = iovec{buffers[k], len};
    int32_t n = count;
    int err = io_uring_register_buffers(&f->ring, iov, static_cast<unsigned>(n));
    while (err == -ENOMEM && n > 1) {
        --n;
        err = io_uring_register_buffers(&f->ring, iov, static_cast<unsigned>(n));
    }
    if (err != 0) return;
    for (int32_t k = 0; k < n; ++k) f->fixed_bufs[k] = buffers[k];
    f->fixed_len = len;
    f->fixed_count = n;
}

// The ring lets go of its file asynchronously after it is closed, and with it the file's flock:
// dropping the registration now frees the file for deletion or the next preparation at once.
void db_uring_unregister_all(db_file* f) {
    if (f->fixed_count > 0) io_uring_unregister_buffers(&f->ring);
    if (f->fixed_file) io_uring_unregister_files(&f->ring);
    f->fixed_count = 0;
    f->fixed_file = 0;
}
