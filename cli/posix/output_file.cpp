// The output file on Linux: lstat and stat for what a name leads to, faccessat for the right to
// write, and write(2) for devices, FIFOs and the process's own descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_file_os.h"

namespace {

// The names by which a program is told to write to a descriptor it already has. Opening them
// would reopen what the descriptor leads to (and a regular file behind one would be replaced
// under the shell's redirection); writing to the descriptor goes where the caller meant.
int own_descriptor(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
        int fd = 0;
        for (size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

output_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return output_kind::replace;
    if (S_ISCHR(mode) || S_ISFIFO(mode)) return output_kind::stream;
    if (S_ISDIR(mode)) return output_kind::directory;
    if (S_ISSOCK(mode)) return output_kind::socket;
    if (S_ISBLK(mode)) return output_kind::block_device;
    return output_kind::other;
}

output_target unreachable(output_target target, int error) {
    target.kind = output_kind::unreachable;
    target.error = error;
    return target;
}

}  // namespace

output_target os_output_target(const std::string& path) {
    output_target target;
    target.path = path;
    target.parent = parent_of(path);
    if (int fd = own_descriptor(path); fd >= 0) {
        target.kind = output_kind::descriptor;
        target.descriptor = fd;
        return target;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOTDIR) {
            target.kind = output_kind::parent_not_dir;
            return target;
        }
        if (errno != ENOENT) return unreachable(target, errno);
        struct stat parent;
        if (stat(target.parent.c_str(), &parent) != 0) {
            if (errno == ENOENT)
                target.kind = output_kind::no_parent;
            else if (errno == ENOTDIR)
                target.kind = output_kind::parent_not_dir;
            else
                return unreachable(target, errno);
            return target;
        }
        target.kind = S_ISDIR(parent.st_mode) ? output_kind::create : output_kind::parent_not_dir;
        return target;
    }
    if (S_ISLNK(st.st_mode)) {
        // The link stays; what it leads to is written.
        if (stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                target.kind = output_kind::dangling_link;
            else
                return unreachable(target, errno);
            return target;
        }
        if (S_ISREG(st.st_mode)) {
            char* real = realpath(path.c_str(), nullptr);
            if (real == nullptr) return unreachable(target, errno);
            target.path = real;
            std::free(real);
            target.parent = parent_of(target.path);
        }
    }
    target.kind = kind_of(st.st_mode);
    return target;
}

int os_output_writable(const output_target& target, std::string& where) {
    if (target.kind == output_kind::descriptor) {
        where = target.path;
        int flags = fcntl(target.descriptor, F_GETFL);
        if (flags < 0) return errno;
        return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
    }
    if (target.kind == output_kind::stream) {
        where = target.path;
        return faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    // Rights, a read-only volume or a file system that takes no files (/proc): best told by
    // creating a file there, which goes again at once.
    where = target.parent;
    std::string probe = target.parent + "/kvdiskbench-output-" + std::to_string(getpid()) + ".tmp";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    unlink(probe.c_str());
    // In a sticky folder (/tmp) only the file's owner, the folder's or root may rename over it.
    struct stat dir, file;
    if (target.kind == output_kind::replace && geteuid() != 0 &&
        stat(target.parent.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
        dir.st_uid != geteuid() && stat(target.path.c_str(), &file) == 0 &&
        file.st_uid != geteuid()) {
        where = target.path;
        return EPERM;
    }
    return 0;
}

int os_output_write(const output_target& target, const std::string& text) {
    int fd = target.descriptor;
    if (target.kind == output_kind::descriptor) {
        // What the program printed there before comes first.
        if (fd == STDOUT_FILENO) std::fflush(stdout);
        if (fd == STDERR_FILENO) std::fflush(stderr);
    } else {
        // No O_TRUNC and no O_CREAT: a device or a FIFO is written as it is.
        fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno;
    }
    int error = 0;
    for (size_t done = 0; done < text.size() && error == 0;) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    if (target.kind != output_kind::descriptor && close(fd) != 0 && error == 0) error = errno;
    return error;
}
