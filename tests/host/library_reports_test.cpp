// The host's reading of the library's reports: real reports from a real session, and texts that are
// not reports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kelvoran/diskbench.h"
#include "library_reports.h"

TEST(LibraryReports, ReadsTheReportsOfAClaimedSession) {
    // The directory does not exist, yet the start must still hand out an id: the failure is
    // expected in the session's reports, not here.
    int32_t id = diskbench_start("/nonexistent-kvdb-dir", 64, 0xFF, 1000);
    ASSERT_GE(id, 0);
    // Ends on an error too, so a failed session must not report a status below DISKBENCH_DONE, or
    // this would spin forever.
    while (diskbench_status(id) < DISKBENCH_DONE)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    progress_report progress;
    ASSERT_TRUE(progress_report_read(diskbench_progress(id), progress));
    EXPECT_EQ(progress.state, DISKBENCH_ERROR);
    EXPECT_EQ(progress.tests_total, 8);
    result_report result;
    ASSERT_TRUE(result_report_read(diskbench_result(id), result));
    EXPECT_EQ(result.state, DISKBENCH_ERROR);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.rows.empty());
    diskbench_free(id);
}

TEST(LibraryReports, RefusesTextsThatAreNotReports) {
    progress_report progress;
    result_report result;
    // Two of these are well-formed objects, one without a state and one whose state is a string,
    // so parsing alone must not be enough.
    for (const char* text : {"{\"error\":\"bad id\"}", "", "{", "[]", "{\"state\":\"x\"}"}) {
        EXPECT_FALSE(progress_report_read(text, progress)) << text;
        EXPECT_FALSE(result_report_read(text, result)) << text;
    }
}
