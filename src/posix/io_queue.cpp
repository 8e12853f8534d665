// The request contract on an open file, handed to the engine the file was opened with.
#include "posix_internal.h"

// Routes each request call to the engine that db_file_open recorded in the file, so issue, wait
// and cancel all meet in the same queue.
int32_t db_io_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                    uint64_t offset) {
    if (f->engine == DB_ENGINE_URING) return db_uring_issue(f, slot, is_read, buf, len, offset);
    return db_aio_issue(f, slot, is_read, buf, len, offset);
}

int32_t db_io_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out) {
    if (f->engine == DB_ENGINE_URING) return db_uring_wait(f, timeout_ms, out);
    return db_aio_wait(f, timeout_ms, out);
}

// Kernel AIO has no registration here, so the call does nothing for it.
void db_io_register_buffers(db_file* f, void* const* buffers, int32_t count, uint32_t len) {
    if (f->engine == DB_ENGINE_URING) db_uring_register_buffers(f, buffers, count, len);
}

void db_io_cancel(db_file* f) {
    if (f->engine == DB_ENGINE_URING) {
        db_uring_cancel(f);
    } else {
        db_aio_cancel(f);
    }
}

// Returns 1 when every request has ended and the buffers may be released, 0 when they must stay
// allocated.
int32_t db_io_wait_all(db_file* f) {
    return f->engine == DB_ENGINE_AIO ? db_aio_wait_all(f) : db_uring_wait_all(f);
}
