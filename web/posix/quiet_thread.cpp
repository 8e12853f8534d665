// The signal mask is inherited: block around the creation, restore in the creating thread.
#include <pthread.h>
#include <signal.h>

#include "quiet_thread.h"

std::thread quiet_thread_start(std::function<void()> body) {
    sigset_t interrupts;
    sigset_t before;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}
