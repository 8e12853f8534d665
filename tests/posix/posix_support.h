// Linux-only test helpers: open descriptors and a small tmpfs that fills up.
#ifndef KV_POSIX_SUPPORT_H
#define KV_POSIX_SUPPORT_H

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

#endif
