// Prepares the test file, or makes one timed run on it and prints its figures with the CPU time
// the run took; bench/compare.sh sets it beside fio. "runs" makes one timed run on each of
// several files at once, each on a thread of its own as a session's worker would
// (bench/concurrent.py). "catalogue" prints the library's tests and its test file's name, which
// the scripts run (bench/catalogue.py).
//
// CPU time is the calling thread's own (getrusage RUSAGE_THREAD), the thread a session's worker
// would be. What the run spends before its clock starts and after it stops (buffers allocated,
// the write pattern, the registration, the release) is taken from a run of the same test that
// is cancelled at its first turn, so that the figure per request is the timed loop's alone.
#include <sys/resource.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diskbench_internal.h"
#include "export/catalogue.h"
#include "kelvoran/diskbench.h"
#include "posix_internal.h"

namespace {

double cpu_us() {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    // Whole microseconds first: a double holds them exactly for centuries of CPU time.
    int64_t us = (int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
                 u.ru_stime.tv_usec;
    return static_cast<double>(us);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: kvdb_bench catalogue\n"
        "       kvdb_bench fill PATH SIZE_MIB\n"
        "       kvdb_bench run PATH SIZE_MIB MS read|write seq|rand BLOCK QD\n"
        "       kvdb_bench runs PATH[,PATH...] SIZE_MIB MS read|write seq|rand BLOCK QD\n");
    return 2;
}

struct measured {
    bench_result r;
    double cpu_us_per_req;
    double requests;
};

// The run's overhead outside its clock, then the run; DB_FINISHED with a figure, else the code.
int32_t measure(db_file* f, uint64_t size, const bench_test& t, measured& m) {
    bench_result ignored{};
    int32_t cancel = 1;
    double w0 = db_now_ms();
    double c0 = cpu_us();
    db_run_test(f, size, &t, &cancel, nullptr, &ignored);
    double outside_cpu = cpu_us() - c0;
    double outside_ms = db_now_ms() - w0;

    m = measured{};
    w0 = db_now_ms();
    c0 = cpu_us();
    int32_t rc = db_run_test(f, size, &t, nullptr, nullptr, &m.r);
    double cpu = cpu_us() - c0 - outside_cpu;
    double ms = db_now_ms() - w0 - outside_ms;
    if (rc != DB_FINISHED || !m.r.done) return rc == DB_FINISHED ? DB_FAILED : rc;
    // The run's own count over the run's own time, less a queue's worth of requests.
    m.requests = m.r.iops * ms / 1000.0;
    m.cpu_us_per_req = cpu / m.requests;
    return DB_FINISHED;
}

// Each thread opens its file (the ring belongs to the thread that opens it), then all start
// their runs together; every run's figures are printed on a line of its own after the sum.
int runs(const char* paths, uint64_t size, const bench_test& t) {
    std::vector<std::string> files;
    for (const char* p = paths; *p;) {
        const char* comma = std::strchr(p, ',');
        files.emplace_back(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
        p = comma ? comma + 1 : p + std::strlen(p);
    }
    std::vector<measured> results(files.size());
    std::vector<int32_t> codes(files.size(), DB_FAILED);
    std::barrier start(static_cast<std::ptrdiff_t>(files.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            db_file* f = db_file_open(files[i].c_str(), t.is_read ? 0 : 1, 1, nullptr);
            start.arrive_and_wait();
            if (!f) return;
            codes[i] = measure(f, size, t, results[i]);
            db_file_close(f);
        });
    }
    for (std::thread& th : threads) th.join();
    double total = 0.0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (codes[i] != DB_FINISHED) {
            std::fprintf(stderr, "kvdb_bench: the run on %s failed\n", files[i].c_str());
            return 1;
        }
        total += results[i].r.iops;
    }
    std::printf("iops %.1f\n", total);
    for (const measured& m : results) {
        std::printf("run iops %.1f cpu_us_per_req %.4f\n", m.r.iops, m.cpu_us_per_req);
    }
    return 0;
}

}  // namespace

// One line per test in mask-bit order, then the test file: tab-separated, for a script to split.
int catalogue() {
    for (int32_t i = 0; i < BENCH_TESTS; ++i) {
        const bench_test& t = TESTS[i];
        std::printf("test\t0x%02x\t%s\t%s\t%s\t%u\t%d\n", 1u << i, t.name,
                    t.is_read ? "read" : "write", t.random ? "rand" : "seq", t.block_size,
                    t.queue_depth);
    }
    std::printf("test_file\t%s\n", DISKBENCH_TEST_FILE_NAME);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "catalogue") == 0) return catalogue();
    if (argc < 4) return usage();
    const char* path = argv[2];
    uint64_t size = std::strtoull(argv[3], nullptr, 10) << 20;
    if (std::strcmp(argv[1], "fill") == 0) {
        double t0 = db_now_ms();
        double c0 = cpu_us();
        if (db_file_fill(path, size, nullptr, nullptr) != DB_FINISHED) return 1;
        double cpu_s = (cpu_us() - c0) / 1e6;
        double seconds = (db_now_ms() - t0) / 1000.0;
        std::printf("fill_mbps %.1f cpu_s %.3f\n", static_cast<double>(size) / 1e6 / seconds,
                    cpu_s);
        return 0;
    }
    if ((std::strcmp(argv[1], "run") != 0 && std::strcmp(argv[1], "runs") != 0) || argc != 9) {
        return usage();
    }
    bench_test t{"bench",
                 std::strcmp(argv[5], "read") == 0,
                 std::strcmp(argv[6], "rand") == 0,
                 static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10)),
                 static_cast<int32_t>(std::atoi(argv[8])),
                 std::atoi(argv[4])};
    if (std::strcmp(argv[1], "runs") == 0) return runs(path, size, t);
    int32_t err = 0;
    db_file* f = db_file_open(path, t.is_read ? 0 : 1, 1, &err);
    if (!f) {
        std::fprintf(stderr, "kvdb_bench: cannot open %s: %s\n", path, std::strerror(err));
        return 1;
    }
    measured m{};
    int32_t rc = measure(f, size, t, m);
    const char* engine = f->engine == DB_ENGINE_URING ? "io_uring" : "aio";
    int32_t fixed = f->fixed_file ? f->fixed_count : 0;  // buffers registered
    db_file_close(f);
    if (rc != DB_FINISHED) {
        std::fprintf(stderr, "kvdb_bench: run returned %d\n", rc);
        return 1;
    }
    std::printf("iops %.1f mbps %.3f lat_us %.3f cpu_us_per_req %.4f engine %s fixed_buffers %d\n",
                m.r.iops, m.r.mbps, m.r.lat_us, m.cpu_us_per_req, engine, fixed);
    return 0;
}
