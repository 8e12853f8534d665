// The least a program can do per request with kernel AIO, as the floor beside kvdb_bench when
// io_uring is refused: the queue kept full, every completion found by one io_getevents reaped
// together and their re-issues sent in one io_submit, one clock reading per batch, nothing
// counted but completions. On its own on purpose: it shares no code with the engine.
//   kvdb_bare_aio PATH SIZE_MIB MS read|write seq|rand BLOCK QD
// With KV_BARE_RING=1 in its environment it first takes completions already posted from the
// context's ring in user space, and calls io_getevents only when there are none.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// The context's completion ring as fs/aio.c lays it out at the context's address.
struct ring_header {
    unsigned id, nr, head, tail, magic, compat_features, incompat_features, header_length;
};

long reap_ring(aio_context_t ctx, io_event* out, long max) {
    auto* ring = reinterpret_cast<ring_header*>(ctx);
    auto* events = reinterpret_cast<io_event*>(ring + 1);
    unsigned head = ring->head;
    unsigned tail = __atomic_load_n(&ring->tail, __ATOMIC_ACQUIRE);
    long n = 0;
    for (; head != tail && n < max; head = (head + 1) % ring->nr) out[n++] = events[head];
    __atomic_store_n(&ring->head, head, __ATOMIC_RELEASE);
    return n;
}

int fail(const char* what, int err) {
    std::fprintf(stderr, "kvdb_bare_aio: %s: %s\n", what, std::strerror(err));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: kvdb_bare_aio PATH SIZE_MIB MS read|write seq|rand BLOCK QD\n");
        return 2;
    }
    uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    double seconds = std::atof(argv[3]) / 1000.0;
    bool is_read = std::strcmp(argv[4], "read") == 0;
    bool random = std::strcmp(argv[5], "rand") == 0;
    auto block = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
    long qd = std::atol(argv[7]);
    if (block == 0 || size < block || qd < 1 || qd > 64) return fail("arguments", EINVAL);
    uint64_t blocks = size / block, next = 0;
    uint64_t state = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(qd);

    int fd = open(argv[1], (is_read ? O_RDONLY : O_WRONLY | O_DSYNC) | O_DIRECT);
    if (fd < 0) return fail(argv[1], errno);
    aio_context_t ctx = 0;
    if (syscall(SYS_io_setup, qd, &ctx) != 0) return fail("io_setup", errno);
    const char* ring_env = std::getenv("KV_BARE_RING");
    bool from_ring = ring_env && std::strcmp(ring_env, "1") == 0 &&
                     reinterpret_cast<ring_header*>(ctx)->magic == 0xa10a10a1;
    iocb cbs[64];
    iocb* list[64];
    io_event events[64];
    void* bufs[64];
    for (long k = 0; k < qd; ++k) {
        if (posix_memalign(&bufs[k], 4096, block)) return fail("posix_memalign", ENOMEM);
        // Incompressible, so that zram stores what it is given.
        auto* w = static_cast<uint64_t*>(bufs[k]);
        for (uint32_t i = 0; i < block / 8; ++i) w[i] = xorshift(state);
        std::memset(&cbs[k], 0, sizeof cbs[k]);
        cbs[k].aio_data = static_cast<uint64_t>(k);
        cbs[k].aio_lio_opcode = is_read ? IOCB_CMD_PREAD : IOCB_CMD_PWRITE;
        cbs[k].aio_fildes = static_cast<uint32_t>(fd);
        cbs[k].aio_buf = reinterpret_cast<uintptr_t>(bufs[k]);
        cbs[k].aio_nbytes = block;
    }
    auto place = [&](long k) {
        uint64_t index = random ? xorshift(state) % blocks : next++ % blocks;
        cbs[k].aio_offset = static_cast<int64_t>(index * block);
        return &cbs[k];
    };

    double c0 = cpu_us();
    double t0 = now_s();
    double deadline = t0 + seconds;
    for (long k = 0; k < qd; ++k) list[k] = place(k);
    long to_submit = qd, in_flight = qd;
    uint64_t done = 0;
    bool issuing = true;
    while (in_flight > 0) {
        for (long sent = 0; sent < to_submit;) {
            long n = syscall(SYS_io_submit, ctx, to_submit - sent, list + sent);
            if (n < 0 && errno != EINTR) return fail("io_submit", errno);
            if (n > 0) sent += n;
        }
        to_submit = 0;
        long n = from_ring ? reap_ring(ctx, events, qd) : 0;
        if (n == 0) n = syscall(SYS_io_getevents, ctx, 1L, qd, events, nullptr);
        if (n < 0 && errno != EINTR) return fail("io_getevents", errno);
        if (n <= 0) continue;
        if (issuing && !(now_s() < deadline)) issuing = false;
        for (long i = 0; i < n; ++i) {
            if (events[i].res != static_cast<int64_t>(block)) {
                return fail("request", events[i].res < 0 ? static_cast<int>(-events[i].res) : EIO);
            }
            if (issuing) {
                list[to_submit++] = place(static_cast<long>(events[i].data));
            } else {
                --in_flight;
            }
        }
        done += static_cast<uint64_t>(n);
    }
    double elapsed = now_s() - t0;
    double c1 = cpu_us();
    std::printf("iops %.1f cpu_us_per_req %.4f engine aio ring_reads %d\n",
                static_cast<double>(done) / elapsed, (c1 - c0) / static_cast<double>(done),
                from_ring ? 1 : 0);
    syscall(SYS_io_destroy, ctx);
    close(fd);
    for (long k = 0; k < qd; ++k) std::free(bufs[k]);
    return 0;
}
