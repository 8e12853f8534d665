// Whole benchmarks on real directories: the road to each final state, the reports, and the
// failures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "export_host.h"
#include "fault.h"

using host::json;
using host::Session;

namespace {

// Runs whole sessions through the exported calls on temporary directories, then checks the final
// state, the progress and result reports, and the removal of the test file. Tests poll a session
// until it reaches a chosen moment, then cancel it, arm a fault or start a rival. One numbering
// ties everything together: bit i of a session's mask, test_index i and LABELS[i] are the same
// test, with reads at even places and writes at odd ones.
const char* const LABELS[8] = {"SEQ1M Q8T1 Read",  "SEQ1M Q8T1 Write", "SEQ1M Q1T1 Read",
                               "SEQ1M Q1T1 Write", "RND4K Q32T1 Read", "RND4K Q32T1 Write",
                               "RND4K Q1T1 Read",  "RND4K Q1T1 Write"};
// A report row holds a read and its write, so the eight tests fill four rows.
const char* const ROWS[4] = {"SEQ1M Q8T1", "SEQ1M Q1T1", "RND4K Q32T1", "RND4K Q1T1"};

// The figures of catalogue row i in a result report.
struct Figures {
    int done;
    double mbps, iops, lat_us;
};
// Index 5, for example, is row 2 and the write side, so its figures come from the write_ keys of
// RND4K Q32T1.
Figures figures(const json& report, int32_t i) {
    const json& row = report["results"][i / 2];
    std::string side = i % 2 == 0 ? "read" : "write";
    return {row[side + "_done"].get<int>(), row[side + "_mbps"].get<double>(),
            row[side + "_iops"].get<double>(), row[side + "_lat_us"].get<double>()};
}

// Holds alike for a test that was never chosen and for one that was cut short: neither may leave a
// partial figure behind.
void expect_zero(const json& report, int32_t i) {
    Figures f = figures(report, i);
    EXPECT_EQ(f.done, 0) << LABELS[i];
    EXPECT_EQ(f.mbps, 0.0) << LABELS[i];
    EXPECT_EQ(f.iops, 0.0) << LABELS[i];
    EXPECT_EQ(f.lat_us, 0.0) << LABELS[i];
}

void expect_measured(const json& report, int32_t i) {
    Figures f = figures(report, i);
    EXPECT_EQ(f.done, 1) << LABELS[i];
    EXPECT_GT(f.mbps, 0.0) << LABELS[i];
    EXPECT_GT(f.iops, 0.0) << LABELS[i];
    EXPECT_GT(f.lat_us, 0.0) << LABELS[i];
}

// The exact shape of a full report (keys, order, digits after the point, no blanks):
// the text is what the report format gives for the figures that the text itself holds.
void expect_full_shape(const std::string& text, int32_t state, const std::string& dir) {
    json r = host::parse(text.c_str());
    ASSERT_TRUE(r.is_object()) << text;
    char buf[512];
    // Size and duration are fixed in this text, so the check fits only sessions started with 64 MB
    // and 1000 ms.
    std::snprintf(buf, sizeof buf,
                  "{\"state\":%d,\"version\":\"1.0.0\",\"file_size_mb\":64,\"duration_ms\":1000,",
                  state);
    std::string want = buf + ("\"dir\":\"" + host::escaped(dir) + "\",\"results\":[");
    for (int32_t row = 0; row < 4; ++row) {
        // Printing the parsed figures again exposes a wrong number of digits: 12.5 MB/s in the
        // report would come back as 12.50 and the texts would differ.
        Figures rd = figures(r, 2 * row), wr = figures(r, 2 * row + 1);
        std::snprintf(
            buf, sizeof buf,
            "%s{\"test\":\"%s\",\"read_done\":%d,\"read_mbps\":%.2f,\"read_iops\":%.1f,"
            "\"read_lat_us\":%.1f,\"write_done\":%d,\"write_mbps\":%.2f,\"write_iops\":%.1f,"
            "\"write_lat_us\":%.1f}",
            row ? "," : "", ROWS[row], rd.done, rd.mbps, rd.iops, rd.lat_us, wr.done, wr.mbps,
            wr.iops, wr.lat_us);
        want += buf;
    }
    EXPECT_EQ(text, want + "]}");
}

}  // namespace

TEST(Benchmark, RunsTheChosenTestsInOrderAndEndsDone) {
    TestDir dir;
    const std::string file = dir.file("kvdiskbench.tmp");
    // A leftover of 100 bytes must be replaced, not reused or refused: the full size is checked
    // below while the tests run.
    write_bytes(utf8_path(file), std::vector<uint8_t>(100, 0xEE));  // left by an earlier host
    // 0x21 sets bits 0 and 5, so SEQ1M Q8T1 Read and RND4K Q32T1 Write are the two tests to
    // expect.
    Session id(dir.utf8().c_str(), 0x21);
    ASSERT_EQ(id, 0);

    // Both start at their lowest value, and each poll checks that neither state nor index ever
    // goes back.
    int32_t last_state = 0, last_index = -1;
    std::vector<int32_t> indices{-1};
    bool file_full_while_running = false;
    ASSERT_TRUE(host::wait_for([&] {
        json p = host::progress(id);
        int32_t state = p["state"], index = p["test_index"];
        EXPECT_GE(state, last_state) << p;
        EXPECT_GE(index, last_index) << p;
        EXPECT_EQ(p["tests_total"], 2);
        if (index != indices.back()) indices.push_back(index);
        if (state == DISKBENCH_RUNNING && index >= 0) {
            EXPECT_EQ(p["current_test"], LABELS[index]) << p;
            std::error_code ec;
            // One sighting of 64 MiB is enough. The error code keeps file_size from throwing when
            // the file cannot be read.
            file_full_while_running = file_full_while_running ||
                                      std::filesystem::file_size(utf8_path(file), ec) == 64u << 20;
        }
        last_state = state;
        last_index = index;
        // Any final state stops the polling, so a failed run shows up in the check below instead
        // of running into the time limit.
        return state >= DISKBENCH_DONE;
    }));
    EXPECT_EQ(last_state, DISKBENCH_DONE);
    // The -1 stands for the time before the first test; the skipped indices 1 to 4 must never
    // appear.
    EXPECT_EQ(indices, (std::vector<int32_t>{-1, 0, 5}));
    EXPECT_TRUE(file_full_while_running);

    json p = host::progress(id);
    EXPECT_EQ(p["current_test"], "RND4K Q32T1 Write");
    EXPECT_EQ(p["tests_done"], 2);
    EXPECT_EQ(p["prep_pct"], 100.0);
    EXPECT_EQ(p["percent"], 100.0);

    std::string text = diskbench_result(id);
    expect_full_shape(text, DISKBENCH_DONE, dir.utf8());
    json r = host::parse(text.c_str());
    for (int32_t i = 0; i < 8; ++i) {
        if (i == 0 || i == 5)
            expect_measured(r, i);
        else
            expect_zero(r, i);
    }
    // The live rate ends at the last test's MB/s, as the report prints it.
    EXPECT_NEAR(p["live_mbps"].get<double>(), figures(r, 5).mbps, 0.06);

    // The file may outlast the final state for a moment, so its removal is awaited rather than
    // checked once.
    EXPECT_TRUE(host::wait_for([&] { return !host::exists(file); }));
    diskbench_cancel(id);  // too late: the session is complete
    EXPECT_EQ(diskbench_status(id), DISKBENCH_DONE);
}

// Where the cancel flag is raised decides the final state and what the reports keep.
TEST(Cancel, BeforeTheWorkerBegins) {
    TestDir dir;
    Session id(dir.utf8().c_str(), 0xFF);
    diskbench_cancel(id);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
    json p = host::progress(id);
    EXPECT_EQ(p["current_test"], "");
    EXPECT_EQ(p["test_index"], -1);
    EXPECT_EQ(p["tests_done"], 0);
    // With no test done the percentage stays at 10, the share that lies before the first test.
    EXPECT_EQ(p["percent"], 10.0);
    // The preparation sees the flag before its first chunk unless the worker won the race.
    EXPECT_LT(p["prep_pct"].get<double>(), 100.0);
    json r = host::result(id);
    expect_full_shape(diskbench_result(id), DISKBENCH_CANCELLED, dir.utf8());
    for (int32_t i = 0; i < 8; ++i) expect_zero(r, i);
    EXPECT_TRUE(host::wait_for([&] { return !host::exists(dir.file("kvdiskbench.tmp")); }));
}

TEST(Cancel, DuringPreparation) {
    TestDir dir;
    Session id(dir.utf8().c_str(), 0x01);
    // Waiting for this exact state places the cancel after the worker has begun; test_index -1
    // below confirms that no test had started.
    ASSERT_TRUE(host::wait_for([&] { return diskbench_status(id) == DISKBENCH_PREPARING; }));
    diskbench_cancel(id);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
    json p = host::progress(id);
    EXPECT_EQ(p["state"], 4);
    EXPECT_EQ(p["current_test"], "");
    EXPECT_EQ(p["test_index"], -1);
    EXPECT_EQ(p["percent"], 10.0);
    for (int32_t i = 0; i < 8; ++i) expect_zero(host::result(id), i);
}

TEST(Cancel, DuringATestLeavesItsEntryZero) {
    TestDir dir;
    Session id(dir.utf8().c_str(), 0x01);
    ASSERT_TRUE(host::wait_for([&] {
        json p = host::progress(id);
        return p["state"] == DISKBENCH_RUNNING && p["test_index"] == 0;
    }));
    diskbench_cancel(id);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
    json p = host::progress(id);
    // Unlike a cancel in the preparation, this one leaves the interrupted test named, while
    // tests_done stays at 0.
    EXPECT_EQ(p["current_test"], "SEQ1M Q8T1 Read");
    EXPECT_EQ(p["tests_done"], 0);
    EXPECT_EQ(p["percent"], 10.0);
    json r = host::result(id);
    EXPECT_EQ(r["state"], 4);
    for (int32_t i = 0; i < 8; ++i) expect_zero(r, i);
}

TEST(Cancel, AfterTheLastChosenTestIsTooLate) {
    TestDir dir;
    Session id(dir.utf8().c_str(), 0x80);
    // A filled entry 7 shows that the only chosen test has been measured. The second condition
    // ends the wait if the session stops without filling it.
    ASSERT_TRUE(host::wait_for([&] {
        return figures(host::result(id), 7).done == 1 || diskbench_status(id) >= DISKBENCH_DONE;
    }));
    diskbench_cancel(id);
    // Whether the cancel arrives just before the session completes or after it, nothing is left to
    // stop, so the state must be DONE.
    EXPECT_EQ(host::wait_final(id), DISKBENCH_DONE);
    json p = host::progress(id);
    EXPECT_EQ(p["test_index"], 7);
    EXPECT_EQ(p["percent"], 100.0);
    json r = host::result(id);
    expect_measured(r, 7);
    for (int32_t i = 0; i < 7; ++i) expect_zero(r, i);
}

TEST(Failure, MissingDirectory) {
    TestDir dir;
    Session id(dir.file("absent").c_str(), 0x03);
    std::set<int32_t> seen;
    ASSERT_TRUE(host::wait_for([&] {
        seen.insert(diskbench_status(id));
        return seen.count(DISKBENCH_ERROR) == 1;
    }));
    // Polling can miss a short state, so 0 and 1 are allowed but not required; any other state
    // before the error fails.
    for (int32_t s : seen) EXPECT_TRUE(s == 0 || s == 1 || s == 5) << s;
    EXPECT_STREQ(
        diskbench_result(id),
        R"j({"state":5,"error":"failed to create test file (disk full or access denied)"})j");
    EXPECT_STREQ(
        diskbench_progress(id),
        R"({"state":5,"current_test":"","test_index":-1,"tests_total":2,"tests_done":0,"live_mbps":0.0,"prep_pct":0.0,"percent":10.0})");
    // The session must not create the directory it was given.
    EXPECT_FALSE(host::exists(dir.file("absent")));
}

TEST(Failure, OpenWithoutAnOperatingSystemError) {
    TestDir dir;
    Session id(dir.utf8().c_str(), 0x10);
    // The next library record is the test's open file; the preparation allocates none.
    db_fault_arm(DB_FAULT_CALLOC, 1);
    int32_t state = host::wait_final(id);
    // Disarmed before the checks, so that a fault that was not used up cannot reach a later test.
    db_fault_arm(DB_FAULT_CALLOC, 0);
    EXPECT_EQ(state, DISKBENCH_ERROR);
    // The failure is the library's own allocation, not a system call. db_file_open for Windows,
    // for instance, clears the error at its start and sets none on that path, hence the 0.
    EXPECT_STREQ(diskbench_result(id),
                 R"j({"state":5,"error":"open failed for RND4K Q32T1 Read (os error 0)"})j");
    EXPECT_STREQ(
        diskbench_progress(id),
        R"({"state":5,"current_test":"RND4K Q32T1 Read","test_index":4,"tests_total":1,"tests_done":0,"live_mbps":0.0,"prep_pct":100.0,"percent":10.0})");
    EXPECT_TRUE(host::wait_for([&] { return !host::exists(dir.file("kvdiskbench.tmp")); }));
}

TEST(Failure, InputOutputErrorDuringARun) {
    TestDir dir;
    Session id(dir.utf8().c_str(), 0x07);
    // Mask 0x07 chooses indices 0 to 2. Waiting for index 1 lets the first test finish, so the
    // fault hits the second and the third never starts.
    ASSERT_TRUE(host::wait_for([&] { return host::progress(id)["test_index"] == 1; }));
    db_fault_arm(DB_FAULT_IO, 1);
    int32_t state = host::wait_final(id);
    db_fault_arm(DB_FAULT_IO, 0);
    EXPECT_EQ(state, DISKBENCH_ERROR);
    EXPECT_STREQ(diskbench_result(id),
                 R"j({"state":5,"error":"I/O error during SEQ1M Q8T1 Write"})j");
    json p = host::progress(id);
    EXPECT_EQ(p["current_test"], "SEQ1M Q8T1 Write");
    EXPECT_EQ(p["test_index"], 1);
    EXPECT_EQ(p["tests_done"], 1);
    // One of three tests is done: 10 + 90 × 1/3 = 40.
    EXPECT_EQ(p["percent"], 40.0);
    EXPECT_TRUE(host::wait_for([&] { return !host::exists(dir.file("kvdiskbench.tmp")); }));
}

// The file is the directory's, not the session's: a second session cannot take it from the first.
TEST(SharedDirectory, SecondSessionFailsAndTheFirstFinishes) {
    TestDir dir;
    const std::string file = dir.file("kvdiskbench.tmp");
    Session first(dir.utf8().c_str(), 0x03);
    // A live rate above 0 shows that the first session is already doing I/O on the file when the
    // second one asks for it.
    ASSERT_TRUE(host::wait_for([&] {
        json p = host::progress(first);
        return p["test_index"] == 0 && p["live_mbps"].get<double>() > 0.0;
    }));
    Session second(dir.utf8().c_str(), 0x01);
    ASSERT_EQ(second, 1);
    // On Windows, for instance, db_fill_create opens with no sharing, which is refused while the
    // first session has the file open.
    EXPECT_EQ(host::wait_final(second), DISKBENCH_ERROR);
    EXPECT_EQ(host::result(second)["error"], host::PREP_FAILED);
    EXPECT_EQ(diskbench_status(first), DISKBENCH_RUNNING);
    // The failed session must not delete the file on its way out, since the first is still
    // measuring on it.
    EXPECT_TRUE(host::exists(file));

    EXPECT_EQ(host::wait_final(first), DISKBENCH_DONE);
    json r = host::result(first);
    expect_measured(r, 0);
    expect_measured(r, 1);
}

// Four sessions at once, each cancelled once it has measured its share, one left to finish.
TEST(FourSessions, RunAtOnceAndReportTheirOwnPercentages) {
    // The expected percentage is 10 + 90 × done / chosen. One of the two tests in 0x03 gives 55,
    // two of the three in 0x07 give 70, and three of the seven in 0x7F give 48.57, reported as
    // 48.6.
    struct Run {
        int32_t mask, stop_after;  // cancel once this many tests are done; 0 never
        int32_t final_state;
        double percent;
    } runs[4] = {
        {0x03, 1, DISKBENCH_CANCELLED, 55.0},
        {0x07, 2, DISKBENCH_CANCELLED, 70.0},
        {0x7F, 3, DISKBENCH_CANCELLED, 48.6},
        {0x80, 0, DISKBENCH_DONE, 100.0},
    };
    std::array<TestDir, 4> dirs;
    // Declared after the directories, so the sessions are destroyed first and their directories
    // outlive them.
    std::vector<std::unique_ptr<Session>> ids;
    for (int32_t k = 0; k < 4; ++k) {
        ids.push_back(std::make_unique<Session>(dirs[k].utf8().c_str(), runs[k].mask));
        // Ids are given out from 0 in order, which lets the loops below use k as the session id.
        ASSERT_EQ(ids[k]->id(), k);
    }
    {
        Session fifth(dirs[0].utf8().c_str(), 0x01);
        // With four sessions held, a fifth is refused with -2 and must not disturb the others.
        EXPECT_EQ(fifth, -2);
    }

    ASSERT_TRUE(host::wait_for(
        [&] {
            bool all_final = true;
            for (int32_t k = 0; k < 4; ++k) {
                json p = host::progress(k);
                // The cancel may be sent again on later polls while the count stands still;
                // repeating it must not change the outcome.
                if (runs[k].stop_after && p["tests_done"] == runs[k].stop_after)
                    diskbench_cancel(k);
                all_final = all_final && p["state"].get<int32_t>() >= DISKBENCH_DONE;
            }
            return all_final;
        },
        120));
    for (int32_t k = 0; k < 4; ++k) {
        json p = host::progress(k);
        EXPECT_EQ(p["state"], runs[k].final_state) << k;
        EXPECT_EQ(p["percent"], runs[k].percent) << k;
        json r = host::result(k);
        for (int32_t i = 0; i < 8; ++i) {
            // Only tests outside the mask are checked: for 0x80 those are entries 0 to 6.
            if (((runs[k].mask >> i) & 1) == 0) expect_zero(r, i);
        }
        // Each report must name its own directory, which would expose sessions that mix up their
        // records.
        EXPECT_EQ(r["dir"], dirs[k].utf8());
    }
}
