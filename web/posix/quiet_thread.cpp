// The signal mask is inherited: block around the creation, restore in the creating thread.
#include <pthread.h>
#include <signal.h>

#include "interrupt_signals.h"
#include "quiet_thread.h"

std::thread quiet_thread_start(std::function<void()> body) {
    sigset_t interrupts = interrupt_signal_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}
