// The hosts' catalogue against the library's own: each mask bit, run alone on a real file, is the
// test that the hosts name for it, and its figures stand in the row and on the side they expect.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kelvoran/diskbench.h"
#include "library_reports.h"
#include "test_catalogue.h"
#include "test_dir.h"

TEST(TestCatalogue, EachMaskBitRunsTheTestThatTheHostsNameForIt) {
    TestDir dir;
    for (int test = 0; test < TEST_COUNT; ++test) {
        const test_entry& entry = TEST_CATALOGUE[test];
        SCOPED_TRACE(entry.label);
        int32_t id = diskbench_start(dir.utf8().c_str(), DISKBENCH_FILE_SIZE_MB_MIN, entry.bit,
                                     DISKBENCH_DURATION_MS_MIN);
        ASSERT_GE(id, 0);
        while (diskbench_status(id) < DISKBENCH_DONE)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        progress_report progress;
        ASSERT_TRUE(progress_report_read(diskbench_progress(id), progress));
        result_report result;
        ASSERT_TRUE(result_report_read(diskbench_result(id), result)) << diskbench_result(id);
        diskbench_free(id);
        ASSERT_EQ(result.state, DISKBENCH_DONE) << result.error;

        // The last test run is the one chosen, by the index and label that the hosts give it.
        EXPECT_EQ(progress.test_index, test);
        EXPECT_EQ(progress.current_test, entry.label);
        EXPECT_EQ(progress.tests_total, 1);
        ASSERT_EQ(result.rows.size(), static_cast<size_t>(PAIR_COUNT));
        for (int r = 0; r < PAIR_COUNT; ++r) {
            EXPECT_EQ(result.rows[static_cast<size_t>(r)].test, TEST_CATALOGUE[2 * r].pair);
            EXPECT_EQ(result.rows[static_cast<size_t>(r)].test, TEST_CATALOGUE[2 * r + 1].pair);
        }
        for (int other = 0; other < TEST_COUNT; ++other) {
            const test_figures* figures = result_figures(result, other);
            ASSERT_NE(figures, nullptr);
            EXPECT_EQ(figures->done, other == test) << TEST_CATALOGUE[other].label;
        }
        // Its figures are those of its block size: MB/s is IOPS times the block.
        const test_figures* own = result_figures(result, test);
        EXPECT_NEAR(own->mbps, own->iops * entry.block_bytes / 1e6, own->mbps * 0.01 + 0.01);
    }
}

TEST(TestCatalogue, ReportRowsAreMatchedByNameAndRowsOfOtherNamesAreRefused) {
    auto report = [](const std::string& rows) {
        return "{\"state\":3,\"version\":\"1.0.0\",\"file_size_mb\":64,\"duration_ms\":1000,"
               "\"dir\":\"/d\","
               "\"results\":[" +
               rows + "]}";
    };
    auto row = [](const std::string& name, double read_mbps, double write_mbps) {
        return "{\"test\":\"" + name +
               "\",\"read_done\":1,\"read_mbps\":" + std::to_string(read_mbps) +
               ",\"read_iops\":1.0,\"read_lat_us\":1.0,\"write_done\":1,\"write_mbps\":" +
               std::to_string(write_mbps) + ",\"write_iops\":1.0,\"write_lat_us\":1.0}";
    };
    // The catalogue's rows in another order: each figure still lands on its own test.
    std::string reordered;
    for (int r = PAIR_COUNT - 1; r >= 0; --r)
        reordered +=
            (reordered.empty() ? "" : ",") + row(TEST_CATALOGUE[2 * r].pair, 2 * r + 1, 2 * r + 2);
    result_report read;
    ASSERT_TRUE(result_report_read(report(reordered).c_str(), read));
    for (int test = 0; test < TEST_COUNT; ++test)
        EXPECT_EQ(result_figures(read, test)->mbps, test + 1);

    std::string three;
    for (int r = 0; r < PAIR_COUNT - 1; ++r)
        three += (three.empty() ? "" : ",") + row(TEST_CATALOGUE[2 * r].pair, 1, 1);
    struct refused {
        const char* why;
        std::string rows;
    } cases[] = {
        {"a pair missing", three},
        {"a pair twice", three + "," + row(TEST_CATALOGUE[0].pair, 1, 1)},
        {"a name that is no pair's", three + "," + row("RND8K Q1T1", 1, 1)},
        {"the command line's name, not the report's",
         three + "," + row(TEST_CATALOGUE[TEST_COUNT - 1].pair_key, 1, 1)},
        {"a fifth row", reordered + "," + row("RND8K Q1T1", 1, 1)},
    };
    for (const refused& c : cases) {
        result_report out;
        EXPECT_FALSE(result_report_read(report(c.rows).c_str(), out)) << c.why;
    }
}
