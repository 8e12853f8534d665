// SIGINT and SIGTERM on Linux, caught with sigaction.
#include <signal.h>

#include <atomic>

#include "interrupt.h"

namespace {

// The handler stores a signal's number here, and interrupt_received lets the program poll it.
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler may touch only lock-free atomics");

void on_signal(int number) {
    int none = 0;
    // Succeeds only while the value is 0, so the first request's number stays.
    g_received.compare_exchange_strong(none, number);
}

}  // namespace

void interrupt_install() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_received() {
    return g_received.load();
}
