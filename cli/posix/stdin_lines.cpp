// read(2) on descriptor 0, not stdio: the process may end while this thread waits in it, and an
// exit must not wait for a stream's lock.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "stdin_lines.h"

namespace {

// How long a server in the background waits before it tries its terminal again.
constexpr auto BACKGROUND_RETRY = std::chrono::seconds(1);

}  // namespace

void stdin_lines_follow(std::function<void()> on_line) {
    std::thread([on_line] {
        // A server started in the background would be stopped, all of it, for reading its
        // terminal; with SIGTTIN blocked in this thread alone the read fails instead, and is tried
        // again until the server is in the foreground.
        sigset_t background;
        sigemptyset(&background);
        sigaddset(&background, SIGTTIN);
        pthread_sigmask(SIG_BLOCK, &background, nullptr);
        char buffer[256];
        for (;;) {
            ssize_t got = read(0, buffer, sizeof buffer);
            if (got > 0) {
                for (ssize_t i = 0; i < got; ++i)
                    if (buffer[i] == '\n') on_line();
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EIO) {
                std::this_thread::sleep_for(BACKGROUND_RETRY);
                continue;
            }
            return;
        }
    }).detach();
}
