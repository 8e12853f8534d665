// Linux test-file access: open modes, errors, flock sharing, symbolic links and both completion
// queues.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fault.h"
#include "posix_internal.h"
#include "posix_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = 1048576;

// path is declared after dir because its initializer uses it, and both are ready when the
// constructor fills the file. A failed fill is reported but does not stop the test.
struct Prepared {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    Prepared() { EXPECT_EQ(db_file_fill(path.c_str(), 4 * MiB, nullptr, nullptr), DB_FINISHED); }
};

}  // namespace

TEST(FileOpen, MissingFileOrDirectoryReportsErrno) {
    TestDir dir;
    for (const std::string& path : {dir.file("absent.tmp"), dir.file("absent/kvdiskbench.tmp")}) {
        // No errno is negative, so -7 still standing after the call would show that err was never
        // written.
        int32_t err = -7;
        EXPECT_EQ(db_file_open(path.c_str(), 0, 1, &err), nullptr);
        EXPECT_EQ(err, ENOENT) << path;
        EXPECT_EQ(db_file_open(path.c_str(), 0, 1, nullptr), nullptr);
    }
    int32_t err = -7;
    EXPECT_EQ(db_file_open(nullptr, 0, 1, &err), nullptr);
    EXPECT_EQ(err, 0);
}

TEST(FileOpen, ModesAreReadOnlyOrWriteOnlyAndDirectWhenAsked) {
    Prepared p;
    // The row with write 7 shows that a nonzero value other than 1 also opens for writing.
    struct Case {
        int32_t write, direct;
        int access, extra;
    } cases[] = {
        {0, 1, O_RDONLY, O_DIRECT | O_DSYNC},
        {1, 1, O_WRONLY, O_DIRECT | O_DSYNC},
        {7, 1, O_WRONLY, O_DIRECT | O_DSYNC},
        {0, 0, O_RDONLY, 0},
        {1, 0, O_WRONLY, 0},
    };
    for (const Case& c : cases) {
        int32_t err = -7;
        db_file* f = db_file_open(p.path.c_str(), c.write, c.direct, &err);
        ASSERT_NE(f, nullptr) << c.write << c.direct;
        EXPECT_EQ(err, 0);
        int flags = fcntl(f->fd, F_GETFL);
        // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is compared
        // under its mask.
        EXPECT_EQ(flags & O_ACCMODE, c.access);
        EXPECT_EQ(flags & (O_DIRECT | O_DSYNC), c.extra);
        EXPECT_EQ(fcntl(f->fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        db_file_close(f);
    }
    db_file_close(nullptr);
}

TEST(FileOpen, UsesIoUringAndFallsBackToAioWhenRefused) {
    Prepared p;
    db_file* a = db_file_open(p.path.c_str(), 0, 1, nullptr);
    db_file* b = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->engine, DB_ENGINE_URING);
    EXPECT_NE(a->ring.ring_fd, b->ring.ring_fd);  // each file its own queue

    db_fault_arm(DB_FAULT_URING, 1);
    db_file* c = db_file_open(p.path.c_str(), 1, 1, nullptr);
    // Disarmed before the assertion, which returns from the test on failure and would otherwise
    // leave the fault armed for later tests.
    db_fault_arm(DB_FAULT_URING, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->engine, DB_ENGINE_AIO);
    EXPECT_NE(c->aio, 0u);
    for (db_file* f : {a, b, c}) db_file_close(f);
}

TEST(FileOpen, FailuresReleaseDescriptorsAndRecords) {
    Prepared p;
    // Counted after the preparation, so that the comparison covers the failed open alone.
    int fds = open_fd_count();
    int64_t live = db_live_allocations();
    int32_t err = -7;
    db_fault_arm(DB_FAULT_CALLOC, 1);
    EXPECT_EQ(db_file_open(p.path.c_str(), 0, 1, &err), nullptr);
    db_fault_arm(DB_FAULT_CALLOC, 0);
    // A null file with err 0 marks a failure that has no errno to report, here the refused
    // allocation.
    EXPECT_EQ(err, 0);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(db_live_allocations(), live);
}

TEST(FileSharing, PreparationAndTestsExcludeEachOther) {
    Prepared p;
    // A preparation holds LOCK_EX: a test open fails with that errno.
    int holder = open(p.path.c_str(), O_RDONLY);
    // A flock lock belongs to the open file description, not to the process, so this descriptor
    // conflicts with the library's own open even within one process.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    int32_t err = 0;
    EXPECT_EQ(db_file_open(p.path.c_str(), 0, 1, &err), nullptr);
    EXPECT_EQ(err, EWOULDBLOCK);
    close(holder);

    // An open test file is neither truncated by a preparation nor deleted.
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    // The size asked for differs from the 4 MiB already there, so a truncation or a refill would
    // show in the file size below.
    EXPECT_EQ(db_file_fill(p.path.c_str(), 8 * MiB, nullptr, nullptr), DB_FAILED);
    EXPECT_EQ(fs::file_size(p.path), 4 * MiB);
    // The delete gives no result to check, so the path itself tells: it stays while f is open and
    // goes once f is closed.
    db_file_delete(p.path.c_str());
    EXPECT_TRUE(fs::exists(p.path));
    db_file_close(f);

    db_file_delete(p.path.c_str());
    EXPECT_FALSE(fs::exists(p.path));
    db_file_delete(p.path.c_str());  // a second delete finds nothing
}

TEST(FileSymlink, PlantedLinkIsNeitherFollowedNorRemoved) {
    TestDir dir;
    std::string target = dir.file("precious");
    std::string link = dir.file("kvdiskbench.tmp");
    write_bytes(target, std::vector<uint8_t>(100, 0x5A));
    fs::create_symlink(target, link);

    EXPECT_EQ(db_file_fill(link.c_str(), 4 * MiB, nullptr, nullptr), DB_FAILED);
    int32_t err = 0;
    EXPECT_EQ(db_file_open(link.c_str(), 1, 1, &err), nullptr);
    // ELOOP shows that the open stopped at the link itself; following it would have reached an
    // existing, writable file.
    EXPECT_EQ(err, ELOOP);
    db_file_delete(link.c_str());

    EXPECT_TRUE(fs::is_symlink(link));
    // Both length and content are compared, so a fill that truncated or overwrote the target
    // through the link would show.
    EXPECT_EQ(read_bytes(target), std::vector<uint8_t>(100, 0x5A));
}

TEST(FillFullVolume, FailedWriteDeletesThePartialFileAndKeepsLastPercentage) {
    SmallTmpfs vol("10m");
    if (!vol.mounted()) GTEST_SKIP() << vol.why_not();
    std::string path = vol.dir() + "/kvdiskbench.tmp";
    // The flag stays 0 throughout, so the failure comes from the full volume and not from a
    // cancel.
    int32_t cancel = 0;
    double pct = 0.0;
    EXPECT_EQ(db_file_fill(path.c_str(), 64 * MiB, &cancel, &pct), DB_FAILED);
    // 8 MiB written of 64 MiB is 12.5 percent, which a double holds exactly, so plain equality is
    // enough.
    EXPECT_EQ(pct, 12.5);  // two 4 MiB chunks fit in 10 MiB, the third falls short
    EXPECT_FALSE(fs::exists(path));
}
