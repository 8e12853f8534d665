// Overlapped requests on an open test file and their completions through its port.
#include "win_internal.h"

int32_t db_io_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                    uint64_t offset) {
    if (slot < 0 || slot >= DB_MAX_QUEUE_DEPTH) return -1;
    OVERLAPPED* ov = &f->ov[slot];
    ZeroMemory(ov, sizeof *ov);
    ov->Offset = static_cast<DWORD>(offset);
    ov->OffsetHigh = static_cast<DWORD>(offset >> 32);
    BOOL done = is_read ? ReadFile(f->handle, buf, len, nullptr, ov)
                        : WriteFile(f->handle, buf, len, nullptr, ov);
    // A request that finished at once still queues its completion to the port.
    if (!done && GetLastError() != ERROR_IO_PENDING) return -1;
    ++f->inflight;
    return 0;
}

int32_t db_io_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(f->port, &bytes, &key, &ov, timeout_ms);
    // No entry taken: the wait ran out or the port failed.
    if (!ov) return 0;
    // FALSE with an entry is that request's own failure, whatever GetLastError says of others.
    auto slot = static_cast<int32_t>(ov - f->ov);
    --f->inflight;
    out->slot = slot;
    out->ok = ok ? 1 : 0;
    out->bytes = bytes;
    out->taken_ms = db_now_ms();
    return 1;
}

void db_io_cancel(db_file* f) {
    CancelIoEx(f->handle, nullptr);
}

// Overlapped requests map their buffers on every request; nothing to set up ahead.
void db_io_register_buffers(db_file*, void* const*, int32_t, uint32_t) {}
// A cancelled request may still be under way, and the port is the only word of its end: what
// the bounded waits did not collect keeps its memory.
int32_t db_io_wait_all(db_file*) {
    return 0;
}
