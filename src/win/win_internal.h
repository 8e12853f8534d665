// Windows definitions of the platform records: the open test file with its completion port and
// request slots, and the thread.
#ifndef KELVORAN_DISKBENCH_WIN_INTERNAL_H
#define KELVORAN_DISKBENCH_WIN_INTERNAL_H

#include <windows.h>

#include "diskbench_internal.h"

struct db_file {
    HANDLE handle;  // opened for overlapped I/O; unbuffered and write-through when direct
    HANDLE port;    // this handle's own completion port, key 0
    // One OVERLAPPED per slot: a completion's OVERLAPPED* minus ov gives its slot.
    OVERLAPPED ov[DB_MAX_QUEUE_DEPTH];
    // Requests issued whose completion has not been taken; the system may still write into ov.
    int32_t inflight;
};

struct db_thread {
    HANDLE handle;
    void (*fn)(void*);
    void* arg;
};

#endif
