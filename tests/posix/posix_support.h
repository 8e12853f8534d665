// Linux-only test helpers: open descriptors and a small tmpfs that fills up.
#ifndef KV_POSIX_SUPPORT_H
#define KV_POSIX_SUPPORT_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "test_dir.h"

// Number of descriptors the process holds open.
int open_fd_count();

// A tmpfs of the given size mounted on a fresh directory, when the test may mount.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const char* size);
    ~SmallTmpfs();
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    std::string dir() const { return where_.utf8(); }

private:
    TestDir where_;
    bool mounted_ = false;
    std::string why_not_;
};

// Runs fn on a thread of its own and gives up on the whole program when it does not return
// within seconds: a call that hangs would leave nothing for the later tests.
template <class Fn>
auto guarded(Fn fn, int seconds = 120) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "a call did not return within %d s\n", seconds);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return done.get();
}

#endif
