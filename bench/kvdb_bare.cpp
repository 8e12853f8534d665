// The least a program can do per request with io_uring, as the floor beside kvdb_bench: a
// registered file and registered buffers, the queue kept full, completions reaped in a batch
// and their re-issues submitted with the next wait in one call, one clock reading per batch,
// nothing counted but completions. On its own on purpose: it shares no code with the engine.
//   kvdb_bare PATH SIZE_MIB MS read|write seq|rand BLOCK QD
// "fill" is the floor beside the preparation: the same bytes written the same way (4 MiB at a
// time, cached and synchronous, one flush at the end), with nothing else.
//   kvdb_bare fill PATH SIZE_MIB
#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpu_us() {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    // Whole microseconds first: a double holds them exactly for centuries of CPU time.
    int64_t us = (int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
                 u.ru_stime.tv_usec;
    return static_cast<double>(us);
}

uint64_t xorshift(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

struct loop {
    io_uring ring;
    bool is_read, random, fixed_bufs;
    uint32_t block;
    uint64_t blocks, next, state;
    void* bufs[64];
};

void prep(loop& l, unsigned slot) {
    io_uring_sqe* sqe = io_uring_get_sqe(&l.ring);
    uint64_t index = l.random ? xorshift(l.state) % l.blocks : l.next++ % l.blocks;
    uint64_t off = index * l.block;
    if (l.fixed_bufs) {
        if (l.is_read) {
            io_uring_prep_read_fixed(sqe, 0, l.bufs[slot], l.block, off, static_cast<int>(slot));
        } else {
            io_uring_prep_write_fixed(sqe, 0, l.bufs[slot], l.block, off, static_cast<int>(slot));
        }
    } else if (l.is_read) {
        io_uring_prep_read(sqe, 0, l.bufs[slot], l.block, off);
    } else {
        io_uring_prep_write(sqe, 0, l.bufs[slot], l.block, off);
    }
    sqe->flags |= IOSQE_FIXED_FILE;
    sqe->user_data = slot;
}

int fail(const char* what, int err) {
    std::fprintf(stderr, "kvdb_bare: %s: %s\n", what, std::strerror(err < 0 ? -err : err));
    return 1;
}

// The test file's pattern: a 4 MiB image of the generator from its seed, each later chunk with
// its first 4096 bytes drawn anew.
int fill(const char* path, uint64_t size) {
    constexpr uint32_t chunk = 4u << 20;
    void* buf;
    if (posix_memalign(&buf, 4096, chunk)) return fail("posix_memalign", ENOMEM);
    auto* w = static_cast<uint64_t*>(buf);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (uint32_t i = 0; i < chunk / 8; ++i) w[i] = xorshift(state);
    double t0 = now_s();
    double c0 = cpu_us();
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(path, errno);
    for (uint64_t done = 0; done < size;) {
        size_t len = size - done < chunk ? size - done : chunk;
        if (write(fd, buf, len) != static_cast<ssize_t>(len)) return fail("write", errno);
        done += len;
        for (uint32_t i = 0; i < 512; ++i) w[i] = xorshift(state);
    }
    if (fsync(fd) != 0) return fail("fsync", errno);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    double seconds = now_s() - t0;
    std::printf("fill_mbps %.1f cpu_s %.3f\n", static_cast<double>(size) / 1e6 / seconds,
                (cpu_us() - c0) / 1e6);
    std::free(buf);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "fill") == 0) {
        return fill(argv[2], std::strtoull(argv[3], nullptr, 10) << 20);
    }
    if (argc != 8) {
        std::fprintf(stderr, "usage: kvdb_bare PATH SIZE_MIB MS read|write seq|rand BLOCK QD\n");
        return 2;
    }
    loop l{};
    uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    double seconds = std::atof(argv[3]) / 1000.0;
    l.is_read = std::strcmp(argv[4], "read") == 0;
    l.random = std::strcmp(argv[5], "rand") == 0;
    l.block = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
    unsigned qd = static_cast<unsigned>(std::atoi(argv[7]));
    if (l.block == 0 || size < l.block || qd < 1 || qd > 64) return fail("arguments", EINVAL);
    l.blocks = size / l.block;
    l.state = 0x9e3779b97f4a7c15ull ^ qd;

    int fd = open(argv[1], (l.is_read ? O_RDONLY : O_WRONLY | O_DSYNC) | O_DIRECT);
    if (fd < 0) return fail(argv[1], errno);
    io_uring_params p{};
    p.flags = IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER |
              IORING_SETUP_DEFER_TASKRUN;
    p.cq_entries = 2 * qd;
    int err = io_uring_queue_init_params(qd, &l.ring, &p);
    if (err) return fail("io_uring_queue_init_params", err);
    io_uring_register_ring_fd(&l.ring);
    if ((err = io_uring_register_files(&l.ring, &fd, 1))) return fail("register_files", err);
    iovec iov[64];
    for (unsigned k = 0; k < qd; ++k) {
        if (posix_memalign(&l.bufs[k], 4096, l.block)) return fail("posix_memalign", ENOMEM);
        // Incompressible, so that zram stores what it is given.
        auto* w = static_cast<uint64_t*>(l.bufs[k]);
        for (uint32_t i = 0; i < l.block / 8; ++i) w[i] = xorshift(l.state);
        iov[k] = iovec{l.bufs[k], l.block};
    }
    // tmpfs copies and pins nothing, and there registered buffers only cost.
    struct statfs fs;
    bool tmpfs = fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
    l.fixed_bufs = !tmpfs && io_uring_register_buffers(&l.ring, iov, qd) == 0;

    double c0 = cpu_us();
    double t0 = now_s();
    double deadline = t0 + seconds;
    for (unsigned k = 0; k < qd; ++k) prep(l, k);
    uint64_t done = 0;
    unsigned in_flight = qd;
    bool issuing = true;
    while (in_flight > 0) {
        io_uring_cqe* cqe;
        err = io_uring_submit_and_wait(&l.ring, 1);
        if (err < 0 && err != -EINTR) return fail("io_uring_submit_and_wait", err);
        if (issuing && !(now_s() < deadline)) issuing = false;
        unsigned head, n = 0;
        io_uring_for_each_cqe(&l.ring, head, cqe) {
            if (cqe->res != static_cast<int>(l.block))
                return fail("request", cqe->res < 0 ? cqe->res : EIO);
            ++n;
            if (issuing) {
                prep(l, static_cast<unsigned>(cqe->user_data));
            } else {
                --in_flight;
            }
        }
        io_uring_cq_advance(&l.ring, n);
        done += n;
    }
    double elapsed = now_s() - t0;
    double c1 = cpu_us();
    std::printf("iops %.1f cpu_us_per_req %.4f fixed_buffers %d\n",
                static_cast<double>(done) / elapsed, (c1 - c0) / static_cast<double>(done),
                l.fixed_bufs ? static_cast<int>(qd) : 0);
    io_uring_queue_exit(&l.ring);
    close(fd);
    for (unsigned k = 0; k < qd; ++k) std::free(l.bufs[k]);
    return 0;
}
