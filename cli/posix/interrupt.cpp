// SIGINT, SIGTERM and SIGHUP on Linux: caught with sigaction during a run, taken with
// sigtimedwait on a blocked set by serve.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "exit_codes.h"
#include "interrupt.h"
#include "interrupt_signals.h"

namespace {

std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler may touch only lock-free atomics");

// Written by the main thread before the handlers can need it, read only by a handler.
char g_last_words[2048];
std::atomic<size_t> g_last_words_size{0};

void on_signal(int number) {
    int none = 0;
    if (g_received.compare_exchange_strong(none, number)) return;
    if (!interrupt_can_repeat(number)) return;
    ssize_t ignored = write(STDERR_FILENO, g_last_words, g_last_words_size.load());
    (void)ignored;
    _exit(exit_after_signal(number));
}

}  // namespace

void interrupt_install() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : INTERRUPT_SIGNALS) sigaction(number, &action, nullptr);
    // A reader that went away is a write error to report, not a reason to die with the test
    // file still there.
    signal(SIGPIPE, SIG_IGN);
}

int interrupt_received() {
    return g_received.load();
}

// A hangup can come twice (from the kernel and from the shell) and nobody is left to ask: it only
// ever cancels.
bool interrupt_can_repeat(int number) {
    return number != SIGHUP;
}

void interrupt_set_last_words(const std::string& text) {
    size_t size = text.size() < sizeof g_last_words ? text.size() : sizeof g_last_words;
    g_last_words_size.store(0);
    std::memcpy(g_last_words, text.data(), size);
    g_last_words_size.store(size);
}

void interrupt_block() {
    sigset_t set = interrupt_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int interrupt_wait(int timeout_ms) {
    sigset_t set = interrupt_signal_set();
    timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int number = sigtimedwait(&set, nullptr, &timeout);
    return number > 0 ? number : 0;
}
