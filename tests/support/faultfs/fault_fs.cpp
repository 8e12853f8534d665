// kvdb_faultfs: a pass-through FUSE file system over one flat backing directory that fails,
// shortens, delays or holds requests on command, so that the tests meet a misbehaving device on a
// real kernel. Usage: kvdb_faultfs BACKING MOUNTPOINT. It prints "ready" once mounted, then takes
// one command per line on standard input and answers each with "ok N" (N: requests held now):
//   read|write|fsync eio N   every such request after the next N fails with EIO (fsync: of a
//                            file or of the directory)
//   read|write|fsync short   data requests move half of what they ask for
//   read|write|fsync delay MS   each such request is answered MS milliseconds late (MS may
//                            have a fraction, such as 0.25)
//   read|write|fsync stall [N]   such requests are held until "release"; with N, only once N
//                            more bytes of that kind have been moved
//   flush stall [N]|delay MS  the same for the flush of each close (N: closes let through),
//                            which comes after a process has dropped its locks on the file
//   enospc N                 writes fail with ENOSPC once N more bytes have been written
//   release                  answers every held request and ends the stalls
//   clear                    all switches off (held requests stay held)
//   count                    changes nothing; the answer tells how many are held
// Names may be listed and renamed within the directory, as a writer that replaces a file needs.
// At the end of its input it answers what it holds, unmounts and exits. Other users may use it, as
// the kernel's permission checks allow, and a file they create is theirs.
#define FUSE_USE_VERSION 34
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

enum kind { READ, WRITE, FSYNC, FLUSH, KINDS };

struct switches {
    long long eio_after = -1;  // requests let through before every further one fails
    long long seen = 0;
    bool short_transfers = false;
    long long delay_us = 0;
    bool stall = false;
    long long stall_after = -1;  // bytes still let through before the stall begins
};

// An answer that waits for its time or for a release.
struct pending {
    fuse_req_t req;
    int err;                 // answered with this error when not 0
    std::vector<char> data;  // a read's bytes
    size_t count;            // a write's count
    kind k;
    clock_type::time_point due;
    bool held;
};

std::string g_backing;
std::mutex g_lock;
std::condition_variable g_wake;
switches g_switch[KINDS];
long long g_enospc_after = -1;
long long g_written = 0;
std::deque<pending> g_pending;
std::map<fuse_ino_t, std::string> g_names;

std::string path_of(fuse_ino_t ino) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (ino == FUSE_ROOT_ID) return g_backing;
    auto it = g_names.find(ino);
    return it == g_names.end() ? std::string() : g_backing + "/" + it->second;
}

void answer(pending& p) {
    if (p.err != 0) {
        fuse_reply_err(p.req, p.err);
    } else if (p.k == READ) {
        fuse_reply_buf(p.req, p.data.data(), p.data.size());
    } else if (p.k == WRITE) {
        fuse_reply_write(p.req, p.count);
    } else {
        fuse_reply_err(p.req, 0);
    }
}

// Decides what the request meets under the switches (with g_lock held): an error, or 0.
int fault_for(kind k, size_t size) {
    switches& s = g_switch[k];
    ++s.seen;
    if (s.eio_after >= 0 && s.seen > s.eio_after) return EIO;
    if (s.stall_after >= 0) {
        if (static_cast<long long>(size) > s.stall_after) {
            s.stall = true;
            s.stall_after = -1;
        } else {
            s.stall_after -= static_cast<long long>(size);
        }
    }
    if (k == WRITE && g_enospc_after >= 0) {
        if (g_written + static_cast<long long>(size) > g_enospc_after) return ENOSPC;
        g_written += static_cast<long long>(size);
    }
    return 0;
}

// Answers now, or queues the answer for the replier.
void finish(pending p) {
    std::unique_lock<std::mutex> hold(g_lock);
    const switches& s = g_switch[p.k];
    if (!s.stall && s.delay_us == 0) {
        hold.unlock();
        answer(p);
        return;
    }
    p.held = s.stall;
    p.due = clock_type::now() + std::chrono::microseconds(s.delay_us);
    g_pending.push_back(std::move(p));
    g_wake.notify_all();
}

void replier() {
    std::unique_lock<std::mutex> hold(g_lock);
    for (;;) {
        auto now = clock_type::now();
        auto next = now + std::chrono::seconds(1);
        for (auto it = g_pending.begin(); it != g_pending.end();) {
            if (!it->held && it->due <= now) {
                pending p = std::move(*it);
                it = g_pending.erase(it);
                hold.unlock();
                answer(p);
                hold.lock();
                it = g_pending.begin();  // the queue may have changed meanwhile
                continue;
            }
            if (!it->held && it->due < next) next = it->due;
            ++it;
        }
        g_wake.wait_until(hold, next);
    }
}

void fill_entry(fuse_entry_param& e, const struct stat& st) {
    std::memset(&e, 0, sizeof e);
    e.ino = st.st_ino;
    e.attr = st;
    // No caching: a file changed in the backing directory is seen at once.
    e.attr_timeout = 0.0;
    e.entry_timeout = 0.0;
}

void remember(fuse_ino_t ino, const char* name) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_names[ino] = name;
}

// Asynchronous direct requests wait in the submitting thread for a free background slot; with
// more slots than the library ever has in flight, a stall is met in the library's own waits.
void op_init(void*, fuse_conn_info* conn) {
    conn->max_background = 256;
    conn->congestion_threshold = 192;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    if (lstat((g_backing + "/" + name).c_str(), &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    remember(st.st_ino, name);
    fuse_entry_param e;
    fill_entry(e, st);
    fuse_reply_entry(req, &e);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st;
    std::string path = path_of(ino);
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        return;
    }
    if (ino == FUSE_ROOT_ID) st.st_ino = FUSE_ROOT_ID;
    fuse_reply_attr(req, &st, 0.0);
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi) {
    std::string path = path_of(ino);
    int rc = 0;
    if (to_set & FUSE_SET_ATTR_SIZE) {
        rc = fi ? ftruncate(static_cast<int>(fi->fh), attr->st_size)
                : truncate(path.c_str(), attr->st_size);
    }
    if (rc == 0 && (to_set & FUSE_SET_ATTR_MODE)) rc = chmod(path.c_str(), attr->st_mode);
    if (rc != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    op_getattr(req, ino, fi);
}

// The backing file is opened cached: the requests themselves reach this process uncached.
int backing_flags(int flags) {
    return flags & ~(O_DIRECT | O_CREAT | O_EXCL | O_NOFOLLOW);
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    int fd = open(path_of(ino).c_str(), backing_flags(fi->flags) | O_CLOEXEC);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* fi) {
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    std::string path = g_backing + "/" + name;
    int fd = open(path.c_str(), backing_flags(fi->flags) | O_CREAT | O_CLOEXEC, mode);
    const fuse_ctx* who = fuse_req_ctx(req);
    struct stat st;
    if (fd < 0 || fchown(fd, who->uid, who->gid) != 0 || fstat(fd, &st) != 0) {
        int err = errno;
        if (fd >= 0) close(fd);
        fuse_reply_err(req, err);
        return;
    }
    remember(st.st_ino, name);
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1;
    fuse_entry_param e;
    fill_entry(e, st);
    fuse_reply_create(req, &e, fi);
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    pending p{req, 0, {}, 0, READ, {}, false};
    bool half;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        p.err = fault_for(READ, size);
        half = g_switch[READ].short_transfers;
    }
    if (p.err == 0) {
        p.data.resize(half ? size / 2 : size);
        ssize_t n = pread(static_cast<int>(fi->fh), p.data.data(), p.data.size(), off);
        if (n < 0) {
            p.err = errno;
        } else {
            p.data.resize(static_cast<size_t>(n));
        }
    }
    finish(std::move(p));
}

void op_write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off,
              fuse_file_info* fi) {
    pending p{req, 0, {}, 0, WRITE, {}, false};
    bool half;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        p.err = fault_for(WRITE, size);
        half = g_switch[WRITE].short_transfers;
    }
    if (p.err == 0) {
        ssize_t n = pwrite(static_cast<int>(fi->fh), buf, half ? size / 2 : size, off);
        if (n < 0) {
            p.err = errno;
        } else {
            p.count = static_cast<size_t>(n);
        }
    }
    finish(std::move(p));
}

void op_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
    pending p{req, 0, {}, 0, FSYNC, {}, false};
    {
        std::lock_guard<std::mutex> hold(g_lock);
        p.err = fault_for(FSYNC, 0);
    }
    if (p.err == 0 && fdatasync(static_cast<int>(fi->fh)) != 0) p.err = errno;
    finish(std::move(p));
}

// The directory's flush meets the same switches as a file's: a rename is made lasting by it.
void op_fsyncdir(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) {
    pending p{req, 0, {}, 0, FSYNC, {}, false};
    {
        std::lock_guard<std::mutex> hold(g_lock);
        p.err = fault_for(FSYNC, 0);
    }
    int fd = p.err == 0 ? open(g_backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (p.err == 0 && (fd < 0 || fsync(fd) != 0)) p.err = errno;
    if (fd >= 0) close(fd);
    finish(std::move(p));
}

// A flush moves nothing: each counts as one byte toward a stall.
void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    pending p{req, 0, {}, 0, FLUSH, {}, false};
    {
        std::lock_guard<std::mutex> hold(g_lock);
        p.err = fault_for(FLUSH, 1);
    }
    finish(std::move(p));
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_err(req, unlink((g_backing + "/" + name).c_str()) == 0 ? 0 : errno);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
               const char* newname, unsigned int flags) {
    if (parent != FUSE_ROOT_ID || newparent != FUSE_ROOT_ID || flags != 0) {
        fuse_reply_err(req, parent != FUSE_ROOT_ID || newparent != FUSE_ROOT_ID ? ENOENT : EINVAL);
        return;
    }
    struct stat st;
    std::string to = g_backing + "/" + newname;
    if (rename((g_backing + "/" + name).c_str(), to.c_str()) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    if (lstat(to.c_str(), &st) == 0) remember(st.st_ino, newname);
    fuse_reply_err(req, 0);
}

// The whole listing in one answer from offset 0; a later offset gets the rest of it.
void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    DIR* d = opendir(g_backing.c_str());
    if (d == nullptr) {
        fuse_reply_err(req, errno);
        return;
    }
    std::vector<char> buf(size);
    size_t used = 0;
    off_t index = 0;
    while (dirent* e = readdir(d)) {
        if (++index <= off) continue;
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        size_t need = fuse_add_direntry(req, buf.data() + used, size - used, e->d_name, &st, index);
        if (need > size - used) break;
        used += need;
    }
    closedir(d);
    fuse_reply_buf(req, buf.data(), used);
}

void op_statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st;
    if (statvfs(g_backing.c_str(), &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_statfs(req, &st);
}

void op_forget(fuse_req_t req, fuse_ino_t, uint64_t) {
    fuse_reply_none(req);
}

// Applies one command line; false when it is not understood.
bool command(const std::string& line) {
    std::istringstream in(line);
    std::string word, what;
    in >> word;
    std::lock_guard<std::mutex> hold(g_lock);
    if (word == "release") {
        for (int k = 0; k < KINDS; ++k) {
            g_switch[k].stall = false;
            g_switch[k].stall_after = -1;
        }
        for (pending& p : g_pending) p.held = false;
        g_wake.notify_all();
        return true;
    }
    if (word == "count") return true;
    if (word == "clear") {
        for (int k = 0; k < KINDS; ++k) g_switch[k] = switches{};
        g_enospc_after = -1;
        return true;
    }
    if (word == "enospc") {
        g_written = 0;
        return static_cast<bool>(in >> g_enospc_after);
    }
    kind k = word == "read"    ? READ
             : word == "write" ? WRITE
             : word == "fsync" ? FSYNC
             : word == "flush" ? FLUSH
                               : KINDS;
    if (k == KINDS || !(in >> what)) return false;
    switches& s = g_switch[k];
    if (what == "eio") {
        s.seen = 0;
        return static_cast<bool>(in >> s.eio_after);
    }
    if (what == "short") return (s.short_transfers = true);
    if (what == "stall") {
        long long after = 0;
        if (!(in >> after)) return (s.stall = true);
        s.stall_after = after;
        return after >= 0;
    }
    if (what == "delay") {
        double ms = 0.0;
        if (!(in >> ms) || ms < 0.0) return false;
        s.delay_us = static_cast<long long>(ms * 1000.0);
        return true;
    }
    return false;
}

size_t held_count() {
    std::lock_guard<std::mutex> hold(g_lock);
    size_t n = 0;
    for (const pending& p : g_pending) n += p.held ? 1 : 0;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvdb_faultfs BACKING MOUNTPOINT\n");
        return 2;
    }
    g_backing = argv[1];
    fuse_lowlevel_ops ops{};
    ops.init = op_init;
    ops.lookup = op_lookup;
    ops.forget = op_forget;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.unlink = op_unlink;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.fsyncdir = op_fsyncdir;
    ops.statfs = op_statfs;
    ops.create = op_create;
    ops.rename = op_rename;
    ops.readdir = op_readdir;

    char name[] = "kvdb_faultfs";
    char others[] = "-oallow_other,default_permissions";
    char* args_v[] = {name, others};
    fuse_args args = FUSE_ARGS_INIT(2, args_v);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se || fuse_session_mount(se, argv[2]) != 0) {
        std::printf("fail mount refused\n");
        std::fflush(stdout);
        return 1;
    }
    std::thread(replier).detach();
    // One loop thread suffices: nothing it runs waits, held answers are sent by the replier.
    std::thread([se] { fuse_session_loop(se); }).detach();
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        bool ok = command(line);
        std::printf("%s %zu\n", ok ? "ok" : "bad", held_count());
        std::fflush(stdout);
    }
    command("release");
    // Give the replier a moment with what was held, then drop the mount; exiting closes the
    // connection, which fails whatever is still outstanding.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fuse_session_unmount(se);
    std::_Exit(0);
}
