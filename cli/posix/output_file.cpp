// The output file on Linux: lstat and stat for what a name leads to, faccessat for the right to
// write, write(2) for devices, FIFOs and the process's own descriptors, and the replacement
// through the folder's descriptor (openat with O_EXCL, fsync, renameat, fsync of the folder).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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

std::string name_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

output_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return output_kind::replace;
    if (S_ISCHR(mode) || S_ISFIFO(mode)) return output_kind::stream;
    if (S_ISDIR(mode)) return output_kind::directory;
    if (S_ISSOCK(mode)) return output_kind::socket;
    if (S_ISBLK(mode)) return output_kind::block_device;
    if (S_ISLNK(mode)) return output_kind::link;
    return output_kind::other;
}

output_target unreachable(output_target target, int error) {
    target.kind = output_kind::unreachable;
    target.error = error;
    return target;
}

// A link is followed only when this user or root made it: in a folder that others may write,
// theirs would choose what we write over.
bool trusted_owner(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

output_target foreign(output_target target, output_kind kind, uid_t owner) {
    target.kind = kind;
    target.owner = owner;
    return target;
}

// The folder's own last part, when it is a link, is followed under the same rule; the real
// folder is then the one opened for the replacement.
bool resolve_parent(output_target& target) {
    struct stat st;
    if (lstat(target.parent.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (!trusted_owner(st.st_uid)) {
        target = foreign(target, output_kind::foreign_link, st.st_uid);
        target.path = target.parent;
        return false;
    }
    char* real = realpath(target.parent.c_str(), nullptr);
    if (real == nullptr) return true;  // the checks below name what is missing
    target.path = std::string(real) + (real[1] == '\0' ? "" : "/") + name_of(target.path);
    target.parent = real;
    std::free(real);
    return true;
}

void close_kept(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// NAME.<8 hex digits>.part: the temporary names of this writer, and nothing else.
bool our_part(const char* entry, const std::string& name) {
    size_t n = name.size();
    if (std::strncmp(entry, name.c_str(), n) != 0 || entry[n] != '.') return false;
    for (size_t i = n + 1; i < n + 9; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
    return std::strcmp(entry + n + 9, ".part") == 0;
}

// A writer holds a lock on its .part for as long as it lives; one that nobody holds was left by
// a writer that was killed.
void remove_stale_parts(int dir, const std::string& name) {
    int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = fdopendir(listing);
    if (d == nullptr) {
        close(listing);
        return;
    }
    while (dirent* e = readdir(d)) {
        if (!our_part(e->d_name, name)) continue;
        int fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            unlinkat(dir, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

// What the name is now, through the folder: missing and this user's regular files pass.
bool name_usable(int dir, const std::string& name, replace_failure& failure, bool& exists) {
    struct stat st;
    exists = false;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        failure.kind = output_kind::unreachable;
        failure.error = errno;
        return false;
    }
    exists = true;
    output_kind kind = kind_of(st.st_mode);
    if (kind == output_kind::replace && st.st_uid == geteuid()) return true;
    failure.kind = kind == output_kind::link && !trusted_owner(st.st_uid)
                       ? output_kind::foreign_link
                   : kind == output_kind::replace ? output_kind::foreign_file
                                                  : kind;
    failure.owner = st.st_uid;
    return false;
}

bool step_failed(replace_failure& failure, const char* step, int error) {
    failure.kind = output_kind::unreachable;
    failure.step = step;
    failure.error = error;
    return false;
}

// The old file's bytes, through a descriptor that follows no link and waits on no FIFO.
bool read_old(int dir, const std::string& name, size_t bound, std::string& text,
              replace_failure& failure) {
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        if (errno == ELOOP) {
            failure.kind = output_kind::link;
            return false;
        }
        return step_failed(failure, "reading it", errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        step_failed(failure, "reading it", errno);
        close_kept(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        failure.kind = S_ISREG(st.st_mode) ? output_kind::foreign_file : kind_of(st.st_mode);
        failure.owner = st.st_uid;
        close(fd);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > bound) {
        failure.kind = output_kind::replace;
        failure.size = static_cast<long long>(st.st_size);
        close(fd);
        return false;
    }
    // The size is looked at again as the bytes come: the file may grow meanwhile.
    text.clear();
    char buffer[65536];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            step_failed(failure, "reading it", errno);
            close_kept(fd);
            return false;
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > bound) {
            failure.kind = output_kind::replace;
            failure.size = static_cast<long long>(text.size()) + n;
            close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

int write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return errno;
        else if (n == 0)
            return EIO;
    }
    return 0;
}

// A new NAME.<random>.part, created only if it did not exist, and locked; fd or -1.
int create_part(int dir, const std::string& name, std::string& part) {
    std::random_device random;
    for (int attempt = 0; attempt < 32; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        part = name + suffix;
        int fd =
            openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Another writer's clean-up may have taken it before the lock: then another name. A file
        // system without locks gets none, and its .part files are then never taken as stale.
        flock(fd, LOCK_EX);
        struct stat held, named;
        if (fstat(fd, &held) == 0 && fstatat(dir, part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool replace_in(int dir, const std::string& name, size_t read_bound, const output_text& make,
                replace_failure& failure) {
    bool exists = false;
    if (!name_usable(dir, name, failure, exists)) return false;
    std::string old;
    if (read_bound > 0 && exists && !read_old(dir, name, read_bound, old, failure)) return false;
    std::string text = make(old);
    remove_stale_parts(dir, name);
    std::string part;
    int fd = create_part(dir, name, part);
    if (fd < 0) return step_failed(failure, "creating a temporary file beside it", errno);
    int error = write_all(fd, text);
    const char* step = "writing it";
    // Flushed before it takes the name, so that after a power cut the name holds either file.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
        step = "flushing it to the device";
    }
    if (error == 0 && !name_usable(dir, name, failure, exists)) error = -1;
    if (error == 0 && renameat(dir, part.c_str(), dir, name.c_str()) != 0) {
        error = errno;
        step = "renaming it into place";
    }
    if (error != 0) {
        unlinkat(dir, part.c_str(), 0);
        close(fd);
        return error < 0 ? false : step_failed(failure, step, error);
    }
    close(fd);
    // The rename itself lasts once the folder is flushed; some file systems take no such flush.
    if (fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        return step_failed(failure, "flushing its folder to the device", errno);
    return true;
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
    if (!resolve_parent(target)) return target;
    struct stat st;
    if (lstat(target.path.c_str(), &st) != 0) {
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
        if (!trusted_owner(st.st_uid)) return foreign(target, output_kind::foreign_link, st.st_uid);
        // The link stays; what it leads to is written.
        if (stat(target.path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                target.kind = output_kind::dangling_link;
            else
                return unreachable(target, errno);
            return target;
        }
        if (S_ISREG(st.st_mode)) {
            char* real = realpath(target.path.c_str(), nullptr);
            if (real == nullptr) return unreachable(target, errno);
            target.path = real;
            std::free(real);
            target.parent = parent_of(target.path);
        }
    }
    target.kind = kind_of(st.st_mode);
    // Replaced or written only when it is this user's (a device or FIFO may also be root's).
    if (target.kind == output_kind::replace && st.st_uid != geteuid())
        return foreign(target, output_kind::foreign_file, st.st_uid);
    if (target.kind == output_kind::stream && !trusted_owner(st.st_uid))
        return foreign(target, output_kind::foreign_file, st.st_uid);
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
    int error = write_all(fd, text);
    if (target.kind != output_kind::descriptor && close(fd) != 0 && error == 0) error = errno;
    return error;
}

bool os_output_replace(const output_target& target, size_t read_bound, const output_text& make,
                       replace_failure& failure) {
    failure = replace_failure{};
    int dir = open(target.parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            // A link put in the folder's place since it was looked at.
            failure.kind = output_kind::parent_not_dir;
            return false;
        }
        return step_failed(failure, "opening its folder", errno);
    }
    bool done = replace_in(dir, name_of(target.path), read_bound, make, failure);
    close(dir);
    return done;
}
