// The checks before starting, through the host layer as any host calls them: a real session's
// test file is in use, refusals leave the directory as it was, and an accepted directory is named
// in full.
#include "preflight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kelvoran/diskbench.h"
#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

size_t entries(const TestDir& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {}));
}

}  // namespace

TEST(Preflight, AcceptsAWritableDirectoryAndNamesItInFull) {
    TestDir dir;
    preflight_result result = preflight_check(dir.utf8(), 64);
    EXPECT_FALSE(result.refused) << result.message;
    EXPECT_TRUE(result.message.empty());
    EXPECT_TRUE(fs::path(result.full_dir).is_absolute()) << result.full_dir;
    EXPECT_EQ(fs::path(result.test_file).filename(), "kvdiskbench.tmp");
    EXPECT_EQ(entries(dir), 0U) << "the probe left a file";
}

TEST(Preflight, RefusesWithoutCreatingAnything) {
    TestDir dir;
    std::ofstream(dir.path() / "plain") << "x";
    fs::create_directory(dir.path() / "planted");
    fs::create_directory(dir.path() / "planted" / "kvdiskbench.tmp");
    struct refusal {
        fs::path where;
        const char* says;
    };
    const refusal cases[] = {
        {dir.path() / "missing", "no such directory"},
        {dir.path() / "plain", "not a directory"},
        {dir.path() / "planted", "is a directory, not a regular file"},
    };
    for (const refusal& c : cases) {
        preflight_result result = preflight_check(c.where.string(), 64);
        EXPECT_TRUE(result.refused) << c.where;
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    }
    EXPECT_EQ(entries(dir), 2U);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "planted"), {}), 1);
}

// The session holds its test file open for the whole test, which is long enough to outlast the
// check however slowly this runs; the check waits its bounded time and then calls it in use.
TEST(Preflight, CallsTheFileOfARunningSessionInUse) {
    TestDir dir;
    int32_t id = diskbench_start(dir.utf8().c_str(), 64, DISKBENCH_SEQ1M_Q1T1_READ, 60000);
    ASSERT_GE(id, 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (diskbench_status(id) < DISKBENCH_RUNNING && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(diskbench_status(id), DISKBENCH_RUNNING);
    preflight_result result = preflight_check(dir.utf8(), 64);
    int32_t state = diskbench_status(id);
    diskbench_free(id);
    ASSERT_EQ(state, DISKBENCH_RUNNING) << "the test ended before the check did";
    EXPECT_TRUE(result.refused);
    EXPECT_NE(result.message.find("is in use by another run"), std::string::npos) << result.message;
}

// A run's claim covers the moments when no test file is open (between tests and passes): while it
// is held, the check and a second claim are refused; once it goes, nothing of it is left.
TEST(Preflight, AClaimedDirectoryIsInUseUntilTheClaimGoes) {
    TestDir dir;
    run_claim first;
    ASSERT_EQ(run_claim_take(dir.utf8(), first), "");
    preflight_result result = preflight_check(dir.utf8(), 64);
    EXPECT_TRUE(result.refused);
    EXPECT_NE(result.message.find("is in use by another run"), std::string::npos) << result.message;
    run_claim second;
    EXPECT_NE(run_claim_take(dir.utf8(), second).find("is in use by another run"),
              std::string::npos);
    run_claim_release(second);
    run_claim_release(first);

    result = preflight_check(dir.utf8(), 64);
    EXPECT_FALSE(result.refused) << result.message;
    EXPECT_EQ(entries(dir), 0U) << "the claim left a file";
}
