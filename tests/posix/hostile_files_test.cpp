// Files planted at the test-file path or changed under a run: a FIFO, a socket, a directory or
// another user's file is refused and left alone, a write-only file of the user's is removed after
// use, and a file cut short during a read test fails that test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "diskbench_internal.h"
#include "export_host.h"
#include "posix_support.h"

namespace fs = std::filesystem;
using host::Session;

namespace {

constexpr uint64_t MiB = 1048576;

enum class Planted { fifo, socket, directory };

// Puts a thing of that kind at path; a socket stays bound while the returned descriptor lives.
int plant(Planted kind, const std::string& path) {
    switch (kind) {
        case Planted::fifo:
            return mkfifo(path.c_str(), 0600) == 0 ? -2 : -1;
        case Planted::directory:
            return mkdir(path.c_str(), 0700) == 0 ? -2 : -1;
        case Planted::socket: {
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
            return s;
        }
    }
    return -1;
}

fs::file_type type_at(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

}  // namespace

TEST(PlantedFile, NonRegularFilesAreRefusedWithoutBlockingAndLeftInPlace) {
    struct Case {
        Planted kind;
        fs::file_type type;
    } cases[] = {
        {Planted::fifo, fs::file_type::fifo},
        {Planted::socket, fs::file_type::socket},
        {Planted::directory, fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TestDir dir;
        std::string path = dir.file("kvdiskbench.tmp");
        int held = plant(c.kind, path);
        ASSERT_NE(held, -1) << std::strerror(errno);
        int fds = open_fd_count();

        EXPECT_EQ(guarded([&] { return db_file_fill(path.c_str(), 4 * MiB, nullptr, nullptr); }),
                  DB_FAILED);
        for (int32_t write : {0, 1}) {
            int32_t err = 0;
            EXPECT_EQ(guarded([&] { return db_file_open(path.c_str(), write, 1, &err); }), nullptr);
            EXPECT_NE(err, 0);  // the kernel's word: ENXIO, EISDIR or EINVAL for direct access
        }
        guarded([&] {
            db_file_delete(path.c_str());
            return 0;
        });
        EXPECT_EQ(type_at(path), c.type);

        // Through a session: the preparation fails, and freeing it returns and leaves the path.
        guarded([&] {
            Session id(dir.utf8().c_str(), DISKBENCH_SEQ1M_Q8T1_READ);
            EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
            EXPECT_EQ(host::result(id)["error"], host::PREP_FAILED);
            return 0;
        });
        EXPECT_EQ(type_at(path), c.type);
        EXPECT_EQ(open_fd_count(), fds);
        if (held >= 0) close(held);
    }
}

// A real unprivileged user: root could open the file for reading whatever its mode.
TEST(PlantedFile, AWriteOnlyFileOfTheUsersIsUsedAndThenRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    TestDir dir;
    ASSERT_EQ(chown(dir.utf8().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::string path = dir.file("kvdiskbench.tmp");

    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 ||
            setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
            _exit(10);
        }
        if (access(dir.utf8().c_str(), W_OK | X_OK) != 0) _exit(77);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0200);
        if (fd < 0) _exit(11);
        close(fd);
        int32_t id = diskbench_start(dir.utf8().c_str(), host::MIN_MB, DISKBENCH_SEQ1M_Q1T1_WRITE,
                                     host::MIN_MS);
        int32_t state = id < 0 ? -1 : DISKBENCH_IDLE;
        while (id >= 0 && (state = diskbench_status(id)) < DISKBENCH_DONE) usleep(2000);
        diskbench_free(id);
        if (state != DISKBENCH_DONE) _exit(12);
        _exit(access(path.c_str(), F_OK) == 0 ? 13 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "nobody cannot reach the test directory";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 no change of user, 11 no file, 12 session not done, 13 file left";
    EXPECT_FALSE(host::exists(path));
}

// The real other user in a folder of a group that both may write: what they put at the path after
// a host's checks keeps its bytes and its place, through the preparation and the session's end.
TEST(PlantedFile, AnotherUsersFileIsNeitherFilledNorRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    TestDir dir;
    ASSERT_EQ(chown(dir.utf8().c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(dir.utf8().c_str(), 0775), 0);
    std::string path = dir.file("kvdiskbench.tmp");
    const std::string theirs = "nobody's own bytes";

    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 ||
            setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
            _exit(10);
        }
        if (access(dir.utf8().c_str(), W_OK | X_OK) != 0) _exit(77);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || write(fd, theirs.data(), theirs.size()) != ssize_t(theirs.size())) _exit(11);
        _exit(close(fd) == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "nobody cannot reach the test directory";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10 no change of user, 11 no file";

    auto left_as_planted = [&] {
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        std::vector<uint8_t> bytes = read_bytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), theirs);
    };
    EXPECT_EQ(db_file_fill(path.c_str(), 4 * MiB, nullptr, nullptr), DB_REFUSED);
    left_as_planted();
    {
        Session id(dir.utf8().c_str(), DISKBENCH_SEQ1M_Q1T1_READ);
        EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
        EXPECT_EQ(host::result(id)["error"], host::PREP_FAILED);
    }
    left_as_planted();

    // The user's own file at the path is still one that a session may take again.
    ASSERT_EQ(unlink(path.c_str()), 0);
    write_bytes(path, std::vector<uint8_t>(100, 0x5A));
    EXPECT_EQ(db_file_fill(path.c_str(), 4 * MiB, nullptr, nullptr), DB_FINISHED);
    EXPECT_EQ(fs::file_size(path), 4 * MiB);
}

TEST(ChangedFile, AFileCutShortDuringAReadTestFailsThatTest) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    Session id(dir.utf8().c_str(), DISKBENCH_RND4K_Q32T1_READ, host::MIN_MB, 60000);
    ASSERT_TRUE(host::wait_for([&] { return host::progress(id)["test_index"] == 4; }));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
    EXPECT_EQ(host::result(id)["error"], "I/O error during RND4K Q32T1 Read");
    diskbench_free(id);
    EXPECT_FALSE(host::exists(path));
}
