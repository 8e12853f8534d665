// Kernel AIO completion queue of an open test file, where io_uring is refused.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "posix_internal.h"

int db_aio_setup(db_file* f) {
    f->aio = 0;
    if (syscall(SYS_io_setup, DB_MAX_QUEUE_DEPTH, &f->aio) != 0) return -errno;
    return 0;
}

// io_destroy cancels what it can and waits for the rest before it returns.
void db_aio_teardown(db_file* f) {
    syscall(SYS_io_destroy, f->aio);
}
