// Linux sides of the session interface: the path rule, a full volume, an open the file system
// refuses.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "diskbench_internal.h"
#include "export_host.h"
#include "posix_support.h"

using host::Session;

// Path building is tested on its own, then through whole sessions that meet awkward directory
// names, a full volume and a refused open. The session tests start a run, wait for its final state
// and compare the result text or progress with what that failure should give. Two of them need a
// mount and are skipped where it is not available.
TEST(TestFilePath, SlashIsTheOnlySeparator) {
    struct Case {
        const char* dir;
        const char* path;
    } cases[] = {
        {"/mnt/bench", "/mnt/bench/kvdiskbench.tmp"},
        {"/mnt/bench/", "/mnt/bench/kvdiskbench.tmp"},
        {"/", "/kvdiskbench.tmp"},
        {"D:\\bench", "D:\\bench/kvdiskbench.tmp"},
        {"D:\\bench\\", "D:\\bench\\/kvdiskbench.tmp"},
        {"rel//x", "rel//x/kvdiskbench.tmp"},
    };
    // A slash is added only when the directory does not already end in one, so "/" gives no double
    // slash. Backslashes are ordinary characters here, and a double slash inside the directory is
    // kept as it is.
    for (const Case& c : cases) {
        char out[1200];
        int n = db_test_file_path(out, sizeof out, c.dir);
        EXPECT_STREQ(out, c.path);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.path)));
    }
    std::string longest(959, 'd');
    char out[1200];
    // The slash and file name add 16 characters, so 959 becomes 975.
    EXPECT_EQ(db_test_file_path(out, sizeof out, longest.c_str()), 975);
    char small[8];
    // As with snprintf, the return value is the full length needed, 4 + 16 = 20, while the buffer
    // holds seven characters and the terminating zero. A caller detects truncation by comparing
    // the result with the buffer size.
    EXPECT_EQ(db_test_file_path(small, sizeof small, "/mnt"), 20);
    EXPECT_STREQ(small, "/mnt/kv");
}

TEST(TestFilePath, ADirectoryNamedWithQuotesBackslashesAndControlsIsShownEscaped) {
    TestDir base;
    const std::string name = "q\"uo\\te\ttab\xc3\xa9";
    const std::string dir = base.file(name);
    ASSERT_TRUE(std::filesystem::create_directory(utf8_path(dir)));
    Session id(dir.c_str(), 0x01);
    // The cancel waits until the file exists, so the odd name has really been used to create it.
    // The second condition ends the wait if the session stops early.
    ASSERT_TRUE(host::wait_for([&] {
        return host::exists(dir + "/kvdiskbench.tmp") || diskbench_status(id) >= DISKBENCH_DONE;
    }));
    diskbench_cancel(id);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
    std::string text = diskbench_result(id);
    // Quotes and backslashes gain a backslash, the tab is left out altogether, and the two UTF-8
    // bytes pass unchanged.
    std::string shown = host::escaped(base.utf8()) + "/q\\\"uo\\\\tetab\xc3\xa9";
    EXPECT_NE(text.find("\"dir\":\"" + shown + "\""), std::string::npos) << text;
    std::string without_tab = dir;
    without_tab.erase(without_tab.find('\t'), 1);
    // Parsing the JSON undoes the escapes but cannot bring back the tab, so the expected directory
    // lacks it.
    EXPECT_EQ(host::result(id)["dir"], without_tab);
}

TEST(FullVolume, PreparationFailsAndLeavesTheVolumeEmpty) {
    SmallTmpfs volume("16m");
    if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
    Session id(volume.dir().c_str(), 0x01);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
    EXPECT_STREQ(
        diskbench_result(id),
        R"j({"state":5,"error":"failed to create test file (disk full or access denied)"})j");
    host::json p = host::progress(id);
    // An index of -1 shows that no test had started when the preparation failed.
    EXPECT_EQ(p["test_index"], -1);
    EXPECT_GT(p["prep_pct"].get<double>(), 0.0);  // it got some chunks in first
    EXPECT_LT(p["prep_pct"].get<double>(), 100.0);
    EXPECT_EQ(p["percent"], 10.0);
    // The partly written file must be gone as well, or the volume would stay full.
    EXPECT_TRUE(std::filesystem::is_empty(utf8_path(volume.dir())));
}

// ramfs takes buffered writes but refuses O_DIRECT opens, so the preparation succeeds and every
// test's open fails.
TEST(OpenRefused, TheErrorNumberReachesTheText) {
    TestDir where;
    if (mount("kvdb-test", where.utf8().c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "ramfs mount refused: " << std::strerror(errno);
    // Declared after the directory and before the session, so destruction runs in the needed
    // order: the session is freed, the mount detached, then the directory cleaned up. MNT_DETACH
    // lets the unmount succeed even if something still uses it.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{where.utf8()};

    // The mask 0x30 selects bits 4 and 5; the error and the index name the test of bit 4, so the
    // first refused open ends the session before the next test.
    Session id(where.utf8().c_str(), 0x30);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
    std::string want = "{\"state\":5,\"error\":\"open failed for RND4K Q32T1 Read (os error " +
                       std::to_string(EINVAL) + ")\"}";
    EXPECT_EQ(diskbench_result(id), want);
    host::json p = host::progress(id);
    // A complete preparation proves that the failure came from the open and not from writing the
    // file.
    EXPECT_EQ(p["prep_pct"], 100.0);
    EXPECT_EQ(p["test_index"], 4);
    EXPECT_TRUE(host::wait_for([&] { return !host::exists(where.file("kvdiskbench.tmp")); }));
}
