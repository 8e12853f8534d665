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
    // The server blocks its interrupt signals; the browser should not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    char program[] = "xdg-open";
    std::string address = url;
    char* argv[] = {program, address.data(), nullptr};
    int failed = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return failed == 0;
}
