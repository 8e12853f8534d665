// io_uring completion queue of an open test file.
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
    return err;
}

void db_uring_teardown(db_file* f) {
    io_uring_queue_exit(&f->ring);
}
