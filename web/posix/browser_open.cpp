// xdg-open, started detached: the server never waits for the browser.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "browser_open.h"

extern char** environ;

bool browser_open(const std::string& url) {
    // SIGCHLD ignored makes the kernel reap the opener, so no zombie is left behind.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, nullptr);
    pid_t pid = 0;
    char program[] = "xdg-open";
    std::string address = url;
    char* argv[] = {program, address.data(), nullptr};
    return posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0;
}
