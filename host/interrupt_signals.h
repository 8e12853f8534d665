// The requests that stop a run or the web server on POSIX systems: Ctrl-C, termination and a
// hangup. Every thread that must not take them and every handler that catches them uses this set.
#ifndef KVDISKBENCH_INTERRUPT_SIGNALS_H
#define KVDISKBENCH_INTERRUPT_SIGNALS_H

#include <signal.h>

inline constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t interrupt_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : INTERRUPT_SIGNALS) sigaddset(&set, number);
    return set;
}

#endif
