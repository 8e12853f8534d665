// How "kvdiskbench serve" takes Ctrl-C, SIGTERM and SIGHUP: synchronously, in its main thread, so
// that no runtime in between can hold a request back. One file per platform.
#ifndef KVDISKBENCH_SERVE_SIGNALS_H
#define KVDISKBENCH_SERVE_SIGNALS_H

// Blocks the three requests in the calling thread before any other thread exists, so that every
// thread started later has them blocked too and they stay for serve_signals_wait.
void serve_signals_block();

// Waits up to timeout_ms for a request; returns its number, or 0 when none came.
int serve_signals_wait(int timeout_ms);

#endif
