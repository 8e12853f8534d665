// Threads that never take Ctrl-C, SIGTERM or SIGHUP: the main thread waits for those, and a request
// delivered to a busy server thread could wait there unseen (sanitizer runtimes defer it).
#ifndef KVDISKBENCH_QUIET_THREAD_H
#define KVDISKBENCH_QUIET_THREAD_H

#include <functional>
#include <thread>

// The thread and every thread it starts have the interrupt signals blocked. One file per platform.
std::thread quiet_thread_start(std::function<void()> body);

#endif
