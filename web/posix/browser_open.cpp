// xdg-open, started detached with its output discarded; a thread of its own waits for its verdict.
// It gets the path of a file in a directory that only this user can enter, never the address:
// another local user reads the opener's and the browser's command lines in /proc and could trade
// the address's code before the browser does.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A new directory of mode 0700: under the user's runtime directory where there is one, else in
// the temporary directory. Empty when neither could be made.
std::string private_directory() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* base = std::getenv(name);
        if (base == nullptr || base[0] != '/') continue;
        std::string pattern = std::string(base) + "/kvdiskbench-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    std::string pattern = "/tmp/kvdiskbench-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The page that sends the browser on at once, with a link for a browser that does not follow.
std::string handoff_page(const std::string& url) {
    return "<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; "
           "url=" +
           url + "\">\n<title>kvdiskbench</title>\n<p><a href=\"" + url +
           "\">Open kvdiskbench</a></p>\n";
}

bool write_new_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    return close(fd) == 0 && done == text.size();
}

}  // namespace

browser_handoff browser_open(const std::string& url,
                             std::function<void(const std::string&)> report) {
    if (!has_desktop()) {
        report("there is no desktop session here (DISPLAY and WAYLAND_DISPLAY are unset)");
        return {};
    }
    browser_handoff handoff;
    handoff.directory = private_directory();
    if (handoff.directory.empty()) {
        report(std::string("no private directory for the page's opening file: ") +
               std::strerror(errno));
        return {};
    }
    handoff.file = handoff.directory + "/open.html";
    if (!write_new_file(handoff.file, handoff_page(url))) {
        report("the page's opening file " + handoff.file +
               " could not be written: " + std::strerror(errno));
        return handoff;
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
    std::string path = handoff.file;
    char* argv[] = {program, path.data(), nullptr};
    int failed = posix_spawnp(&pid, program, &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        report(std::string("xdg-open could not be started: ") + std::strerror(failed));
        return handoff;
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
    return handoff;
}

void browser_handoff_remove(const browser_handoff& handoff) {
    if (!handoff.file.empty()) unlink(handoff.file.c_str());
    if (!handoff.directory.empty()) rmdir(handoff.directory.c_str());
}
