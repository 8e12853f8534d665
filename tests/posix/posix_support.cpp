// Linux-only test helpers.
#include "posix_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// The count includes the descriptor the iterator itself holds on the directory, so it suits
// comparing two calls rather than reading one alone.
int open_fd_count() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

SmallTmpfs::SmallTmpfs(const char* size) {
    if (geteuid() != 0) {
        why_not_ = "mounting a tmpfs needs root";
        return;
    }
    std::string opts = std::string("size=") + size;
    if (mount("kvdb-test", where_.utf8().c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why_not_ = std::string("tmpfs mount refused: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    // Runs before where_ is destroyed; MNT_DETACH takes the mount off the path even while files on
    // it are open.
    if (mounted_) umount2(where_.utf8().c_str(), MNT_DETACH);
}
