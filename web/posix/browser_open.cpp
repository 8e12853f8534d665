// xdg-open, started detached with its output discarded; a thread of its own waits for its verdict.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "browser_open.h"

extern char** environ;

namespace {

bool has_desktop() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

}  // namespace

void browser_open(const std::string& url, std::function<void(const std::string&)> report) {
    if (!has_desktop()) {
        report("there is no desktop session here (DISPLAY and WAYLAND_DISPLAY are unset)");
        return;
    }
    // The server blocks its interrupt signals; the browser should not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    char program[] = "xdg-open";
    std::string address = url;
    char* argv[] = {program, address.data(), nullptr};
    int failed = posix_spawnp(&pid, program, &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        report(std::string("xdg-open could not be started: ") + std::strerror(failed));
        return;
    }
    // The opener may hand over to a browser and end at once, or stay until the browser closes:
    // either way only its exit status says whether it worked.
    std::thread([pid, report] {
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        report(WIFEXITED(status) ? "xdg-open found no browser to start (exit code " +
                                       std::to_string(WEXITSTATUS(status)) + ")"
                                 : std::string("xdg-open ended by a signal"));
    }).detach();
}
