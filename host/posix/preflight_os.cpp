// The checks before starting on Linux: stat, faccessat, flock, statvfs and an O_DIRECT probe.
#include "preflight_os.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/io_uring.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Answers questions about a directory and its files before a run: what an entry is, whether it can
// be written, locked or filled, and which kinds of I/O the kernel accepts. Failures come back as
// errno values or states. The directory claim outlives its call: its handle must be kept, then
// released to give up the lock. The probes that write unlink their temporary file before any data
// goes in, so only open descriptors keep it alive.
constexpr size_t PROBE_BYTES = 4096;

entry_kind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return entry_kind::directory;
    if (S_ISREG(mode)) return entry_kind::regular;
    if (S_ISLNK(mode)) return entry_kind::symlink;
    if (S_ISFIFO(mode)) return entry_kind::fifo;
    if (S_ISSOCK(mode)) return entry_kind::socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return entry_kind::device;
    return entry_kind::other;
}

int open_existing(const std::string& path) {
    // O_NONBLOCK: a FIFO planted after the look must not hold the check.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDONLY | flags);
    // A file this user may write but not read can still be locked, as flock accepts a descriptor
    // of either mode.
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | flags);
    return fd;
}

probe_state probe_open_file(int fd, int& error) {
    void* block = nullptr;
    // Direct I/O needs an aligned buffer as well as an aligned length and offset, which plain
    // malloc does not promise.
    if (posix_memalign(&block, PROBE_BYTES, PROBE_BYTES) != 0) {
        error = ENOMEM;
        return probe_state::failed;
    }
    std::memset(block, 0x5a, PROBE_BYTES);
    probe_state state = probe_state::accepted;
    if (pwrite(fd, block, PROBE_BYTES, 0) != static_cast<ssize_t>(PROBE_BYTES) ||
        pread(fd, block, PROBE_BYTES, 0) != static_cast<ssize_t>(PROBE_BYTES)) {
        error = errno;
        // EINVAL is how Linux rejects a direct transfer it does not support; other errors mean
        // that the probe itself failed.
        state = error == EINVAL ? probe_state::refused : probe_state::failed;
    }
    std::free(block);
    return state;
}

std::string user_name(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    // A uid without a readable account entry, common in containers, still gets a label, such as
    // "user 1000".
    return "user " + std::to_string(uid);
}

}  // namespace

entry_info os_entry(const std::string& path, bool follow) {
    entry_info info;
    struct stat st;
    int rc = follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0) {
        // A missing entry is no error: error stays 0 and kind keeps its default. Other failures
        // keep their errno.
        info.error = errno == ENOENT ? 0 : errno;
        return info;
    }
    info.kind = kind_of(st.st_mode);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file can have far less allocated than its length.
    info.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    info.foreign = st.st_uid != geteuid();
    if (info.foreign) info.owner = user_name(st.st_uid);
    return info;
}

bool os_error_is_not_directory(int error) {
    return error == ENOTDIR;
}

bool os_error_is_read_only(int error) {
    return error == EROFS;
}

bool os_error_is_no_space(int error) {
    return error == ENOSPC || error == EDQUOT;
}

int os_dir_writable(const std::string& dir) {
    // Creating a file in a directory takes both write and search permission; AT_EACCESS tests them
    // for the effective user, not the real one.
    return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

space_info os_free_space(const std::string& dir) {
    space_info space;
    struct statvfs vfs;
    // A file system that reports no blocks at all gives no usable figure, so its space stays
    // unknown instead of reading as full.
    if (statvfs(dir.c_str(), &vfs) != 0 || vfs.f_blocks == 0) return space;
    space.known = true;
    // f_bavail leaves out blocks reserved for root, which an ordinary user could not fill.
    space.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return space;
}

lock_state os_try_lock(const std::string& path, int& error) {
    int fd = open_existing(path);
    if (fd < 0) {
        error = errno;
        // Gone since it was looked at: nothing holds it.
        return error == ENOENT ? lock_state::free : lock_state::unopenable;
    }
    lock_state state = lock_state::free;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        state = error == EWOULDBLOCK ? lock_state::held : lock_state::unopenable;
    }
    close(fd);  // drops the lock again: it belongs to this open file alone
    return state;
}

file_identity os_file_identity(const std::string& path) {
    file_identity id;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        // Absence gives present false with error 0, which callers can tell from a failed look.
        id.error = errno == ENOENT ? 0 : errno;
        return id;
    }
    id.present = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    return id;
}

// A lock on the directory itself: it leaves nothing behind, and it goes with the process however
// that ends. The library's own locks are on the test file, which it leaves unlocked between tests.
claim_state os_claim_take(const std::string& dir, intptr_t& handle, int& error) {
    // Set before anything can fail, so releasing after an unsuccessful claim does nothing.
    handle = -1;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return claim_state::unsupported;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        error = errno;
        close(fd);
        return error == EWOULDBLOCK ? claim_state::held : claim_state::unsupported;
    }
    // The lock lasts while this descriptor stays open, so it is handed to the caller instead of
    // being closed here.
    handle = fd;
    return claim_state::taken;
}

void os_claim_release(intptr_t handle) {
    if (handle >= 0) close(static_cast<int>(handle));
}

void os_sleep_ms(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second.
    struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts the sleep short; nanosleep then writes the remaining time to left, so the next
    // turn sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

probe_state os_direct_probe(const std::string& dir, int& error) {
    // Together with the process id, this keeps the names of probes running at once in several
    // threads apart.
    static std::atomic<unsigned> counter{0};
    std::string path = os_join(dir, "kvdiskbench-probe-" + std::to_string(getpid()) + "-" +
                                        std::to_string(counter++) + ".tmp");
    // Created without O_DIRECT first: a file system that refuses the flag may still create the
    // file before it refuses the open.
    int created = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (created < 0) {
        error = errno;
        return probe_state::uncreatable;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_DIRECT | O_DSYNC);
    // Kept now because unlink and close below may change errno before it is examined.
    int open_error = errno;
    unlink(path.c_str());
    close(created);
    if (fd < 0) {
        error = open_error;
        return open_error == EINVAL ? probe_state::refused : probe_state::failed;
    }
    probe_state state = probe_open_file(fd, error);
    close(fd);
    return state;
}

bool os_error_is_io(int error) {
    return error == EIO;
}

std::string os_error_name(int error) {
    return error == EIO ? "EIO" : std::strerror(error);
}

int os_space_probe(const std::string& dir, uint64_t bytes, bool& flushing) {
    flushing = false;
    std::string path = os_join(dir, "kvdiskbench-space-" + std::to_string(getpid()) + ".tmp");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    // The space is given back when the descriptor closes, even if the process is killed halfway
    // through writing.
    unlink(path.c_str());
    static const std::string block(1 << 20, 'Z');
    int error = 0;
    // Whole blocks of 1 MiB are written, so the amount rounds up: a request for 1.5 MiB writes 2
    // MiB. An interrupted write is repeated without advancing done.
    for (uint64_t done = 0; done < bytes && error == 0;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A short write sets no errno, so it is reported as a full disk.
        if (n < static_cast<ssize_t>(block.size())) error = n < 0 ? errno : ENOSPC;
        done += block.size();
    }
    // File systems may delay allocation until data is flushed, so a lack of space can first show
    // here; flushing tells the caller that the writes themselves had succeeded.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
        flushing = true;
    }
    close(fd);
    return error;
}

// The same refusals that make the library fall back from io_uring to kernel AIO.
int os_request_engines(std::string& names) {
    names = "io_uring and kernel AIO";
    io_uring_params params = {};
    long ring = syscall(SYS_io_uring_setup, 1, &params);
    if (ring >= 0) {
        close(static_cast<int>(ring));
        return 0;
    }
    // Only these errors count as io_uring being refused; any other leaves the answer at 0 without
    // trying kernel AIO.
    if (errno != EPERM && errno != ENOSYS && errno != EACCES) return 0;
    // io_setup requires the context to be zero beforehand. Its errno is returned only when both
    // engines are refused.
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, 1, &context) != 0) return errno;
    syscall(SYS_io_destroy, context);
    return 0;
}

std::string os_error_text(int error) {
    return std::strerror(error);
}

std::string os_absolute(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    if (full == nullptr) {
        // realpath fails for a path that does not exist yet. An absolute one is then returned as
        // given, and a relative one is put after the working directory without resolving links or
        // "..": "data/new" in /srv gives "/srv/data/new".
        if (!path.empty() && path[0] == '/') return path;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return path;
        return os_join(cwd, path);
    }
    std::string out(full);
    std::free(full);
    return out;
}

std::string os_join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}
