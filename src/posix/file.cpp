// Linux test-file access and the system side of the preparation. flock stands in for Windows share
// modes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fault.h"
#include "posix_internal.h"

namespace {

// io_uring refused by policy rather than broken: fall back to kernel AIO.
bool uring_refused(int err) {
    return err == -EPERM || err == -ENOSYS || err == -EACCES;
}

void set_oserr(int32_t* oserr, int value) {
    if (oserr) *oserr = value;
}

// Opens without waiting for a peer (a FIFO or a device planted at the path would block the
// worker where no cancel reaches it) and keeps the descriptor only for a regular file.
// Returns the descriptor or a negative errno; a regular file is left in blocking mode, since
// io_uring answers -EAGAIN instead of waiting on a non-blocking one.
int open_regular(const char* path, int flags, mode_t mode = 0) {
    int fd = open(path, flags | O_NONBLOCK, mode);
    if (fd < 0) return -errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
    }
    if (err != 0) {
        close(fd);
        return -err;
    }
    return fd;
}

// The lock belongs to the open file description, which the kernel may keep after close for as
// long as io_uring holds a reference to it; unlocking first frees the file for the next open
// and the delete at once.
int close_unlocked(int fd) {
    flock(fd, LOCK_UN);
    return close(fd);
}

}  // namespace

db_file* db_file_open(const char* path, int32_t write, int32_t direct, int32_t* oserr) {
    set_oserr(oserr, 0);
    if (!path) return nullptr;
    int flags = (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
    if (direct) flags |= O_DIRECT | O_DSYNC;
    int fd = open_regular(path, flags);
    if (fd < 0) {
        set_oserr(oserr, -fd);
        return nullptr;
    }
    // A preparation in progress holds LOCK_EX, as a Windows handle without sharing would.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        set_oserr(oserr, errno);
        close(fd);
        return nullptr;
    }
    auto* f = static_cast<db_file*>(db_calloc(1, sizeof(db_file)));
    if (!f) {
        close_unlocked(fd);
        return nullptr;
    }
    f->fd = fd;
    int err = db_uring_setup(f);
    if (err == 0) {
        f->engine = DB_ENGINE_URING;
    } else if (uring_refused(err) && (err = db_aio_setup(f)) == 0) {
        f->engine = DB_ENGINE_AIO;
    } else {
        set_oserr(oserr, -err);
        close_unlocked(fd);
        db_free(f);
        return nullptr;
    }
    return f;
}

void db_file_close(db_file* f) {
    if (!f) return;
    if (f->engine == DB_ENGINE_URING) db_uring_teardown(f);
    if (f->engine == DB_ENGINE_AIO) db_aio_teardown(f);
    if (f->fd >= 0) close_unlocked(f->fd);
    db_free(f);
}

void db_file_delete(const char* path) {
    if (!path) return;
    // O_NOFOLLOW: a symbolic link planted at the path is not ours to remove. Any access mode
    // serves for the lock, so a file the preparation could write is removed whatever its mode.
    int fd = open_regular(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd == -EACCES) fd = open_regular(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // Another session still holds the file open: leave it, as Windows would.
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(path, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        unlink(path);
    }
    close_unlocked(fd);
}

namespace {

// Created here, or else a file already there that this user owns: another session's may be
// reused, but a file that someone else put at the path after a host looked is theirs, and none of
// the fill goes into it. A file created here is not asked for its owner, which a server that maps
// users (root squashed on NFS) may report otherwise.
int open_fill_target(const char* path, bool& foreign) {
    for (int tries = 0; tries < 3; ++tries) {
        int fd = open_regular(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd != -EEXIST) return fd;
        fd = open_regular(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd == -ENOENT) continue;  // removed since: create it after all
        if (fd < 0) return fd;
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
            foreign = true;
            close(fd);
            return -EPERM;
        }
        return fd;
    }
    return -EEXIST;
}

}  // namespace

intptr_t db_fill_create(const char* path) {
    if (!path) return DB_FILL_NONE;
    bool foreign = false;
    int fd = open_fill_target(path, foreign);
    if (foreign) return DB_FILL_FOREIGN;
    if (fd < 0) return DB_FILL_NONE;
    // Truncate only once no other session holds the file.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return DB_FILL_NONE;
    }
    if (ftruncate(fd, 0) != 0) {
        close_unlocked(fd);
        return DB_FILL_NONE;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

int32_t db_fill_write(intptr_t h, const void* data, uint32_t len) {
    ssize_t n;
    do {
        n = write(static_cast<int>(h), data, len);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

int32_t db_fill_close(intptr_t h) {
    int fd = static_cast<int>(h);
    // The data may not be on the device when the flush fails: nothing measured on it would count.
    int flushed = fsync(fd);
    // The tests' direct requests should not pay for the cached pages the fill left behind.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    int closed = close_unlocked(fd);
    return flushed == 0 && closed == 0 ? 0 : -1;
}
