// Linux definitions of the platform records: the open test file with its completion queue, and the
// thread.
#ifndef KELVORAN_DISKBENCH_POSIX_INTERNAL_H
#define KELVORAN_DISKBENCH_POSIX_INTERNAL_H

#include <liburing.h>
#include <linux/aio_abi.h>
#include <pthread.h>

#include "diskbench_internal.h"

// Which completion queue a file uses; decided at open.
enum db_engine : int32_t { DB_ENGINE_URING = 1, DB_ENGINE_AIO = 2 };

// What a slot's request asked for, so that io_uring can resubmit it after -EAGAIN.
struct db_uring_request {
    void* buf;
    uint64_t offset;
    uint32_t len;
    int32_t is_read;
    int32_t retries;  // -EAGAIN answers so far
};

struct db_file {
    int fd;  // open with O_DIRECT | O_DSYNC when direct, holding LOCK_SH
    db_engine engine;
    uint64_t busy;  // one bit per slot whose request is issued and not yet taken
    // io_uring, when engine is DB_ENGINE_URING.
    io_uring ring;
    int32_t ring_registered;  // 1: waits name the ring by its registered index
    // The timeout request that bounds the waits that sleep (io_queue_uring.cpp).
    int32_t tick_armed;
    int32_t tick_refused;  // 1: the kernel refused it, and waits bound themselves
    double tick_due_ms;
    __kernel_timespec tick_ts;
    db_uring_request requests[DB_MAX_QUEUE_DEPTH];
    // Registered with the ring ahead of the timed loop; 0 where the kernel refused.
    int32_t fixed_file;                    // 1: fd is the ring's registered file 0
    int32_t fixed_count;                   // registered buffers; slot k's is index k
    uint32_t fixed_len;                    // bytes of each
    void* fixed_bufs[DB_MAX_QUEUE_DEPTH];  // their addresses
    // Completions posted before one clock reading, still to be handed out with it.
    uint32_t found_left;
    double found_ms;
    int32_t found_recent;  // found_ms was read since the last wait that found nothing or run
    // Kernel AIO, when engine is DB_ENGINE_AIO.
    aio_context_t aio;
    iocb iocbs[DB_MAX_QUEUE_DEPTH];
    iocb* pending[DB_MAX_QUEUE_DEPTH];  // issued, to go with the next wait's io_submit
    int32_t pending_count;
    uint64_t refused;  // one bit per slot that io_submit did not take: handed out as failed
    io_event events[DB_MAX_QUEUE_DEPTH];  // taken from the kernel, handed out one by one
    int32_t event_next;
    int32_t event_count;
    double events_ms;  // read once io_getevents returned them
};

struct db_thread {
    pthread_t handle;
    void (*fn)(void*);
    void* arg;
};

// Completion-queue set-up and teardown of an open file (io_queue_*.cpp). Each
// returns 0 or a negative errno.
int db_uring_setup(db_file* f);
void db_uring_teardown(db_file* f);
int db_aio_setup(db_file* f);
// Registration with an io_uring ring (io_queue_uring_fixed.cpp): each records what the kernel
// accepted in f and leaves f as it was when refused.
void db_uring_register_ring(db_file* f);
void db_uring_register_buffers(db_file* f, void* const* buffers, int32_t count, uint32_t len);
void db_uring_unregister_all(db_file* f);
void db_aio_teardown(db_file* f);

// The request contract of diskbench_internal.h for each engine; io_queue.cpp picks one by
// f->engine.
int32_t db_uring_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                       uint64_t offset);
int32_t db_uring_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out);
void db_uring_cancel(db_file* f);
int32_t db_uring_wait_all(db_file* f);
int32_t db_aio_issue(db_file* f, int32_t slot, int32_t is_read, void* buf, uint32_t len,
                     uint64_t offset);
int32_t db_aio_wait(db_file* f, uint32_t timeout_ms, db_io_completion* out);
void db_aio_cancel(db_file* f);
int32_t db_aio_wait_all(db_file* f);

#endif
