// sigtimedwait on a blocked set: the signal is taken as a return value, never by a handler.
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "serve_signals.h"

namespace {

sigset_t requests() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void serve_signals_block() {
    sigset_t set = requests();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int serve_signals_wait(int timeout_ms) {
    sigset_t set = requests();
    timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int number = sigtimedwait(&set, nullptr, &timeout);
    return number > 0 ? number : 0;
}
