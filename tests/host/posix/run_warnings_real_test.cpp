// The warnings on real cases this machine can make: memory file systems, an ext4 and a btrfs
// image on loop devices whose write cache is set through sysfs, and passes made unsteady with the
// fault file system's delay switch.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchmark_run.h"
#include "fault_fs_support.h"
#include "render.h"
#include "run_warnings.h"
#include "sysfs_device.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pclose(pipe) != 0) return std::string();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> codes_of(const run_record& r) {
    std::vector<std::string> out;
    for (const run_warning& w : r.warnings) out.push_back(w.code);
    return out;
}

run_record probed(const std::string& dir) {
    run_settings settings;
    settings.dir = dir;
    return run_record_new(settings);
}

// A file system image on a loop device, mounted; undone on every path. The image lies in
// image_dir (a scratch folder on the build tree's disk when empty), attached with direct I/O or
// through the page cache.
struct loop_mount {
    TestDir scratch;
    std::string loop;  // "/dev/loopN"
    fs::path point;
    std::string why_not;

    loop_mount(const std::string& mkfs, int size_mib, const std::string& options,
               bool direct_io = true, const std::string& image_dir = "") {
        std::string image = (image_dir.empty() ? scratch.path() : fs::path(image_dir)) / "image";
        loop = command_output("truncate -s " + std::to_string(size_mib) + "M '" + image +
                              "' && losetup -f --show --direct-io=" + (direct_io ? "on" : "off") +
                              " '" + image + "'");
        if (loop.empty()) {
            why_not = "no loop device";
            return;
        }
        point = scratch.path() / "mnt";
        fs::create_directory(point);
        if (!run(mkfs + " " + loop) ||
            !run("mount -o " + options + " " + loop + " '" + point.string() + "'")) {
            why_not = "cannot make or mount the file system with: " + mkfs;
            point.clear();
        }
    }
    ~loop_mount() {
        if (!point.empty()) run("umount '" + point.string() + "'");
        if (!loop.empty()) run("losetup -d " + loop);
    }
    std::string name() const { return fs::path(loop).filename().string(); }
    // Through the queue's sysfs file, as an administrator sets it.
    bool write_cache(const std::string& mode) {
        fs::path file = fs::path("/sys/block") / name() / "queue" / "write_cache";
        std::ofstream(file) << mode;
        return sysfs_line(file) == mode;
    }
};

// A tmpfs of its own, unmounted at the end.
struct ram_dir {
    TestDir dir;
    bool mounted = run("mount -t tmpfs -o size=256m kvdb-loops '" + dir.utf8() + "'");
    ~ram_dir() {
        if (mounted) run("umount '" + dir.utf8() + "'");
    }
};

}  // namespace

TEST(RunWarningsReal, MemoryFileSystems) {
    // A probe of /dev needs no root; a container may give it a tmpfs, which is memory as well.
    run_record dev = probed("/dev");
    EXPECT_TRUE(dev.volume.fs_type == "devtmpfs" || dev.volume.fs_type == "tmpfs")
        << dev.volume.fs_type;
    EXPECT_EQ(codes_of(dev), std::vector<std::string>{"memory_fs"});
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; /dev alone was tried";
    TestDir scratch;
    ASSERT_TRUE(run("mount -t tmpfs -o size=8m kvdb-warn '" + scratch.utf8() + "'"));
    run_record ram = probed(scratch.utf8());
    run("umount '" + scratch.utf8() + "'");
    EXPECT_EQ(codes_of(ram), std::vector<std::string>{"memory_fs"});
    EXPECT_NE(ram.warnings[0].text.find("tmpfs, a RAM-backed file system"), std::string::npos);
}

TEST(RunWarningsReal, Ext4OnALoopDeviceSaysOnlyWhatItsWriteCacheIs) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    loop_mount ext4("mkfs.ext4 -q -F", 160, "rw");
    if (ext4.point.empty()) GTEST_SKIP() << ext4.why_not;
    if (!ext4.write_cache("write through")) GTEST_SKIP() << "the loop's write cache cannot be set";
    // A real run of one pass: nothing in the machine or the figures to warn of, but for others'
    // use of the machine's disk under the image, which other tests may be making just now.
    run_settings settings;
    settings.dir = ext4.point.string();
    settings.size_mib = 64;
    settings.test_mask = 0x03;
    settings.duration_s = 1;
    settings.passes = 1;
    run_record r = run_record_new(settings);
    EXPECT_EQ(r.volume.fs_type, "ext4");
    benchmark_run(r, {});
    ASSERT_EQ(r.outcome, run_outcome::done) << r.error;
    std::vector<std::string> codes = codes_of(r);
    std::erase(codes, "device_busy");
    EXPECT_EQ(codes, std::vector<std::string>{}) << r.warnings.front().text;

    ASSERT_TRUE(ext4.write_cache("write back"));
    run_record back = probed(ext4.point.string());
    EXPECT_EQ(codes_of(back), std::vector<std::string>{"volatile_write_cache"});
    EXPECT_EQ(back.warnings[0].text.rfind(ext4.name() + " reports", 0), 0u)
        << back.warnings[0].text;
}

TEST(RunWarningsReal, LoopDevicesFollowedToWhatHoldsTheirFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    ram_dir ram;
    ASSERT_TRUE(ram.mounted);
    struct loop_case {
        const char* what;
        bool in_ram;
        bool direct_io;
        std::vector<std::string> codes;
    };
    const loop_case cases[] = {
        {"a file on tmpfs, direct I/O", true, true, {"memory_fs"}},
        {"a file on tmpfs, buffered", true, false, {"memory_fs", "buffered_loop"}},
        {"a file on the disk, buffered", false, false, {"buffered_loop"}},
        {"a file on the disk, direct I/O", false, true, {}},
    };
    for (const loop_case& c : cases) {
        loop_mount ext4("mkfs.ext4 -q -F", 48, "rw", c.direct_io, c.in_ram ? ram.dir.utf8() : "");
        if (ext4.point.empty()) GTEST_SKIP() << ext4.why_not;
        ASSERT_TRUE(ext4.write_cache("write through"));
        run_record r = probed(ext4.point.string());
        EXPECT_EQ(codes_of(r), c.codes) << c.what;
        for (const run_warning& w : r.warnings) {
            EXPECT_NE(w.text.find(ext4.name() + (w.code == "memory_fs" ? ", whose file " : " (")),
                      std::string::npos)
                << c.what << ": " << w.text;
            if (w.code == "memory_fs") {
                EXPECT_NE(w.text.find("lies on tmpfs, a RAM-backed file system"), std::string::npos)
                    << w.text;
            }
        }
    }
}

TEST(RunWarningsReal, ALoopOverALoopIsFollowedDown) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    ram_dir ram;
    ASSERT_TRUE(ram.mounted);
    loop_mount lower("mkfs.ext4 -q -F", 96, "rw", true, ram.dir.utf8());
    if (lower.point.empty()) GTEST_SKIP() << lower.why_not;
    loop_mount upper("mkfs.ext4 -q -F", 32, "rw", true, lower.point.string());
    if (upper.point.empty()) GTEST_SKIP() << upper.why_not;
    ASSERT_TRUE(upper.write_cache("write through"));
    run_record r = probed(upper.point.string());
    ASSERT_EQ(codes_of(r), std::vector<std::string>{"memory_fs"});
    std::string want = "The directory is on ext4 on " + upper.name() + ", whose file " +
                       (lower.point / "image").string() + " lies on ext4 on " + lower.name() +
                       ", whose file ";
    EXPECT_EQ(r.warnings[0].text.rfind(want, 0), 0u) << r.warnings[0].text;
    EXPECT_NE(r.warnings[0].text.find("lies on tmpfs"), std::string::npos) << r.warnings[0].text;
}

TEST(RunWarningsReal, ALoopOverAFileOnCompressingBtrfs) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (command_output("command -v mkfs.btrfs").empty()) GTEST_SKIP() << "no mkfs.btrfs";
    loop_mount btrfs("mkfs.btrfs -q -f", 256, "compress=zstd");
    if (btrfs.point.empty()) GTEST_SKIP() << btrfs.why_not;
    loop_mount ext4("mkfs.ext4 -q -F", 48, "rw", true, btrfs.point.string());
    if (ext4.point.empty()) GTEST_SKIP() << ext4.why_not;
    ASSERT_TRUE(ext4.write_cache("write through"));
    run_record r = probed(ext4.point.string());
    ASSERT_EQ(codes_of(r), std::vector<std::string>{"compressing_fs"});
    EXPECT_NE(r.warnings[0].text.find("lies on btrfs, mounted with compress=zstd"),
              std::string::npos)
        << r.warnings[0].text;
    EXPECT_NE(r.warnings[0].text.find("pseudo-random and does not compress"), std::string::npos)
        << r.warnings[0].text;
}

TEST(RunWarningsReal, BtrfsMountedWithCompression) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (command_output("command -v mkfs.btrfs").empty()) GTEST_SKIP() << "no mkfs.btrfs";
    loop_mount btrfs("mkfs.btrfs -q -f", 256, "compress=zstd");
    if (btrfs.point.empty()) GTEST_SKIP() << btrfs.why_not;
    ASSERT_TRUE(btrfs.write_cache("write through"));
    run_record r = probed(btrfs.point.string());
    EXPECT_EQ(r.volume.fs_type, "btrfs");
    EXPECT_NE(r.volume.mount_options.find("compress=zstd"), std::string::npos)
        << r.volume.mount_options;
    EXPECT_EQ(codes_of(r), std::vector<std::string>{"compressing_fs"});
    // The same file system without compression says nothing.
    ASSERT_TRUE(run("mount -o remount,compress=no '" + btrfs.point.string() + "'"));
    EXPECT_EQ(codes_of(probed(btrfs.point.string())), std::vector<std::string>{});
}

namespace {

// Three passes of SEQ1M Q1T1 Read on the fault file system, its reads answered 200 ms late in
// the passes in slow and 20 ms late in the others, switched between the passes: the delays, not
// this machine's speed, set each pass's figure.
run_record passes_with_slow(FaultFs& faults, std::vector<int> slow) {
    run_settings settings;
    settings.dir = faults.dir();
    settings.size_mib = 64;
    settings.test_mask = 1 << 2;
    settings.duration_s = 1;
    settings.passes = 3;
    run_record r = run_record_new(settings);
    auto delay_for = [&faults, slow](int pass) {
        bool late = std::find(slow.begin(), slow.end(), pass) != slow.end();
        EXPECT_GE(faults.command(late ? "read delay 200" : "read delay 20"), 0);
    };
    delay_for(0);
    benchmark_callbacks callbacks;
    callbacks.on_pass_end = [&](int pass) { delay_for(pass + 1); };
    benchmark_run(r, callbacks);
    faults.command("clear");
    return r;
}

}  // namespace

TEST(RunWarningsReal, PassesMadeUnsteadyWithTheDelaySwitch) {
    FaultFs faults;
    if (!faults.mounted()) GTEST_SKIP() << faults.why_not();
    struct slow_case {
        const char* what;
        std::vector<int> slow;
        std::vector<std::string> codes;
    };
    const slow_case cases[] = {
        {"a slow middle pass", {1}, {"unstable_passes"}},
        {"a slow first pass", {0}, {"unstable_passes", "first_pass_drift"}},
    };
    for (const slow_case& c : cases) {
        run_record r = passes_with_slow(faults, c.slow);
        ASSERT_EQ(r.outcome, run_outcome::done) << c.what << ": " << r.error;
        std::vector<double> mbps = pass_mbps(r, 2);
        ASSERT_EQ(mbps.size(), 3u) << c.what;
        std::printf("%s: %.1f, %.1f and %.1f MB/s\n", c.what, mbps[0], mbps[1], mbps[2]);
        EXPECT_EQ(codes_of(r), c.codes)
            << c.what << ": " << mbps[0] << " " << mbps[1] << " " << mbps[2];
    }
}

namespace {

// One real pass of the tests in mask on dir, one second each.
run_record one_pass(const std::string& dir, uint32_t mask) {
    run_settings settings;
    settings.dir = dir;
    settings.size_mib = 64;
    settings.test_mask = mask;
    settings.duration_s = 1;
    settings.passes = 1;
    run_record r = run_record_new(settings);
    benchmark_run(r, {});
    return r;
}

bool has_code(const run_record& r, const std::string& code) {
    std::vector<std::string> codes = codes_of(r);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Another process reading a device unbuffered, without pause, until it is ended.
struct device_reader {
    pid_t pid = -1;
    explicit device_reader(const std::string& device) {
        pid = fork();
        if (pid == 0) {
            // A bound all the same, should the test never end it.
            execlp("timeout", "timeout", "120", "sh", "-c",
                   ("while :; do dd if=" + device +
                    " of=/dev/null bs=1M iflag=direct status=none || exit 1; done")
                       .c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~device_reader() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

constexpr uint32_t RND4K_Q1T1_READ = 1u << 6;

}  // namespace

TEST(RunWarningsReal, TheDevicesOwnCountersBesideTheRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    ram_dir ram;
    ASSERT_TRUE(ram.mounted);
    // The loop is the lowest device there is: its file is in memory, and nothing else uses it,
    // not even ext4's zeroing of its tables after mkfs, which is done at once.
    loop_mount quiet("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0", 96, "rw", true,
                     ram.dir.utf8());
    if (quiet.point.empty()) GTEST_SKIP() << quiet.why_not;
    ASSERT_TRUE(quiet.write_cache("write through"));
    run_record alone = one_pass(quiet.point.string(), RND4K_Q1T1_READ | (1u << 2));
    ASSERT_EQ(alone.outcome, run_outcome::done) << alone.error;
    // Memory under it all, which says nothing of how busy the device was.
    EXPECT_EQ(codes_of(alone), std::vector<std::string>{"memory_fs"});
    ASSERT_EQ(alone.tests.size(), 2u);
    for (const test_cost& c : alone.tests) {
        ASSERT_EQ(c.device_counters.size(), 1u);
        EXPECT_EQ(c.device_counters[0].device, quiet.name());
        EXPECT_GT(c.device_counters[0].read_bytes, 0u);
    }

    // A second process reads the same device all through the run.
    {
        device_reader other(quiet.loop);
        run_record busy = one_pass(quiet.point.string(), RND4K_Q1T1_READ);
        ASSERT_EQ(busy.outcome, run_outcome::done) << busy.error;
        ASSERT_TRUE(has_code(busy, "device_busy")) << testing::PrintToString(codes_of(busy));
        for (const run_warning& w : busy.warnings) {
            if (w.code != "device_busy") continue;
            EXPECT_EQ(w.text.rfind(quiet.name() + " completed clearly more than this run "
                                                  "moved during a test (RND4K Q1T1 Read: ",
                                   0),
                      0u)
                << w.text;
        }
    }

    // A loop through the page cache above it: the device below sees almost none of the reads.
    loop_mount cached("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0", 96, "rw", false,
                      quiet.point.string());
    if (cached.point.empty()) GTEST_SKIP() << cached.why_not;
    ASSERT_TRUE(cached.write_cache("write through"));
    run_record unseen = one_pass(cached.point.string(), RND4K_Q1T1_READ | (1u << 2));
    ASSERT_EQ(unseen.outcome, run_outcome::done) << unseen.error;
    EXPECT_TRUE(has_code(unseen, "counters_disagree")) << testing::PrintToString(codes_of(unseen));
    EXPECT_EQ(unseen.tests.front().device_counters.front().device, quiet.name());
}

TEST(RunWarningsReal, UntilSteadyEndsWhenTheLastFivePassesAgree) {
    FaultFs faults;
    if (!faults.mounted()) GTEST_SKIP() << faults.why_not();
    struct steady_case {
        const char* what;
        int slow_passes;  // the first passes, answered 1 s late; the rest 100 ms
        int passes;       // that the run takes
    };
    const steady_case cases[] = {
        {"a steady device", 0, 5},
        {"a device that settles after two passes", 2, 7},
    };
    for (const steady_case& c : cases) {
        run_settings settings;
        settings.dir = faults.dir();
        settings.size_mib = 64;
        settings.test_mask = 1 << 2;
        // Some twenty requests a pass, each held far longer than a loaded machine delays it.
        settings.duration_s = 2;
        settings.passes = settings.until_steady = 12;
        run_record r = run_record_new(settings);
        auto delay_for = [&faults, &c](int pass) {
            EXPECT_GE(faults.command(pass < c.slow_passes ? "read delay 1000" : "read delay 100"),
                      0);
        };
        delay_for(0);
        benchmark_callbacks callbacks;
        callbacks.on_pass_end = [&](int pass) { delay_for(pass + 1); };
        benchmark_run(r, callbacks);
        faults.command("clear");
        ASSERT_EQ(r.outcome, run_outcome::done) << c.what << ": " << r.error;
        std::vector<double> mbps = pass_mbps(r, 2);
        std::printf("%s: %zu passes,", c.what, mbps.size());
        for (double v : mbps) std::printf(" %.1f", v);
        std::printf(" MB/s\n");
        EXPECT_EQ(static_cast<int>(r.passes.size()), c.passes)
            << c.what << ": " << testing::PrintToString(mbps);
        EXPECT_EQ(r.settings.passes, static_cast<int>(r.passes.size())) << c.what;
        ASSERT_EQ(r.summary.size(), 1u);
        EXPECT_TRUE(r.summary[0].steady) << c.what;
        EXPECT_EQ(r.summary[0].steady_after, c.passes) << c.what;
        // The record says so, and reads back as it was written.
        run_record back;
        ASSERT_TRUE(
            run_record_from_json(run_record_to_json(r), back, record_reading::foreign).ok());
        EXPECT_EQ(back.settings.until_steady, 12);
        EXPECT_EQ(back.summary[0].steady_after, c.passes);
        EXPECT_NE(steady_lines_text(r).find("steady after " + std::to_string(c.passes) +
                                            " passes: SEQ1M Q1T1 Read"),
                  std::string::npos)
            << steady_lines_text(r);
    }
}
