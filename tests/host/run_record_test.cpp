// The run record: its summary over passes, its JSON form and the comparison of two records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "record_fixture.h"
#include "render.h"
#include "run_record.h"

namespace {

using nlohmann::json;

const std::vector<double> PASS_A = {100, 50, 80, 40, 20, 10, 5, 2};
const std::vector<double> PASS_B = {120, 0, 70, 45, 25, 12, 6, 3};  // test 1 not measured
const std::vector<double> PASS_C = {110, 60, 90, 42, 22, 11, 4, 1};

}  // namespace

TEST(RunRecord, SummaryOverPasses) {
    run_record r = fixture_record({PASS_A, PASS_B, PASS_C});
    ASSERT_EQ(r.summary.size(), 8u);
    const test_summary* seq = run_record_test(r, 0);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->measured, 3);
    EXPECT_DOUBLE_EQ(seq->mbps.best, 120);
    EXPECT_DOUBLE_EQ(seq->mbps.median, 110);
    EXPECT_DOUBLE_EQ(seq->mbps.min, 100);
    EXPECT_DOUBLE_EQ(seq->mbps.max, 120);
    EXPECT_DOUBLE_EQ(seq->lat_us.best, 8.3);
    // A pass without a measurement of the test does not count for it; two passes: mean median.
    const test_summary* write = run_record_test(r, 1);
    EXPECT_EQ(write->measured, 2);
    EXPECT_EQ(write->missed, 1);  // the pass finished, so the test had its time and measured nothing
    EXPECT_EQ(seq->missed, 0);
    EXPECT_DOUBLE_EQ(write->mbps.median, 55);
    EXPECT_DOUBLE_EQ(write->mbps.min, 50);

    // Only chosen tests are summarised; an error report counts for nothing.
    r.settings.test_mask = 0x41;
    r.passes.push_back("{\"state\":5,\"error\":\"disk full\"}");
    run_record_summarise(r);
    ASSERT_EQ(r.summary.size(), 2u);
    EXPECT_EQ(r.summary[1].test, 6);
    EXPECT_EQ(r.summary[1].measured, 3);
    EXPECT_EQ(run_record_test(r, 1), nullptr);
}

// IOPS and latency describe one measurement: the pass with the best MB/s, even when another pass
// had more IOPS or less latency.
TEST(RunRecord, IopsAndLatencyComeFromTheFastestPass) {
    run_record r = fixture_record({PASS_A, PASS_B});
    std::string& slower = r.passes[0];  // test 0: 100 MB/s, 1000 IOPS, 10 us
    for (auto [from, to] : {std::pair{"\"read_iops\":1000.0", "\"read_iops\":5000.0"},
                            std::pair{"\"read_lat_us\":10.0", "\"read_lat_us\":1.0"}}) {
        size_t at = slower.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        slower.replace(at, std::string(from).size(), to);
    }
    run_record_summarise(r);
    const test_summary* seq = run_record_test(r, 0);
    EXPECT_DOUBLE_EQ(seq->mbps.best, 120);
    EXPECT_DOUBLE_EQ(seq->iops.best, 1200);
    EXPECT_DOUBLE_EQ(seq->lat_us.best, 8.3);
    EXPECT_DOUBLE_EQ(seq->iops.max, 5000);
    EXPECT_DOUBLE_EQ(seq->lat_us.min, 1.0);
}

TEST(RunRecord, JsonRoundTripKeepsTheLibraryReports) {
    run_record r = fixture_record({PASS_A, PASS_C});
    r.id = 7;
    r.outcome = run_outcome::cancelled;
    std::string text = run_record_to_json(r);
    json j = json::parse(text);
    EXPECT_EQ(j["schema"], RUN_RECORD_SCHEMA);
    ASSERT_EQ(j["passes"].size(), 2u);
    // The report text appears in the record as the library wrote it.
    EXPECT_NE(text.find(r.passes[0]), std::string::npos);
    EXPECT_EQ(j["summary"][0]["mbps"]["best"], 110.0);
    EXPECT_EQ(j["volume"]["devices"][1]["model"], "FAST SSD 1T");

    run_record back;
    ASSERT_EQ(run_record_from_json(text, back).error, "");
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.outcome, run_outcome::cancelled);
    EXPECT_EQ(back.volume.devices[0].parents, std::vector<std::string>{"sdb"});
    EXPECT_EQ(back.samples.size(), r.samples.size());
    EXPECT_DOUBLE_EQ(back.samples[5].mbps, r.samples[5].mbps);
    ASSERT_EQ(back.summary.size(), 8u);
    EXPECT_DOUBLE_EQ(back.summary[3].mbps.best, 42);
    EXPECT_EQ(json::parse(back.passes[1]), json::parse(r.passes[1]));
    // One line as well.
    EXPECT_EQ(run_record_to_json(r, -1).find('\n'), std::string::npos);
    EXPECT_TRUE(json::accept(run_record_to_json(r, -1)));
}

TEST(RunRecord, ReportWithADirectoryThatIsNotUtf8StaysValidJson) {
    run_record r = fixture_record({PASS_A});
    r.passes[0] = fixture_report(PASS_A, "/mnt/caf\xe9");
    r.settings.dir = "/mnt/caf\xe9";
    std::string text = run_record_to_json(r);
    ASSERT_TRUE(json::accept(text));
    EXPECT_EQ(json::parse(text)["passes"][0]["results"][0]["read_mbps"], 100.0);
}

TEST(RunRecord, RefusesWhatItCannotRead) {
    run_record r = fixture_record({PASS_A});
    json newer = json::parse(run_record_to_json(r));
    newer["schema"] = RUN_RECORD_SCHEMA + 1;
    json missing = json::parse(run_record_to_json(r));
    missing.erase("settings");
    for (const std::string& text : {newer.dump(), missing.dump(), std::string("[1,2]"), std::string("{")}) {
        run_record out;
        EXPECT_FALSE(run_record_from_json(text, out).ok()) << text;
    }
}

TEST(Compare, ChangeAndSpread) {
    // Sequential read: 100-120 against 130-140, beyond the spread. Sequential write: overlapping.
    run_record a = fixture_record({PASS_A, PASS_B, PASS_C});
    run_record b = fixture_record({{130, 55, 80, 40, 20, 10, 5, 2},
                                   {135, 58, 80, 40, 20, 10, 5, 2},
                                   {140, 52, 80, 40, 20, 10, 5, 2}});
    std::vector<compare_row> rows = compare_records(a, b);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_TRUE(rows[0].both);
    EXPECT_DOUBLE_EQ(rows[0].a_mbps, 120);
    EXPECT_DOUBLE_EQ(rows[0].b_mbps, 140);
    EXPECT_NEAR(rows[0].change_pct, 16.667, 0.001);
    EXPECT_TRUE(rows[0].spread_known);
    EXPECT_TRUE(rows[0].beyond_spread);
    // Test 1 was measured twice in a: too few passes to judge the spread.
    EXPECT_FALSE(rows[1].spread_known);
    EXPECT_TRUE(rows[3].spread_known);
    EXPECT_FALSE(rows[3].beyond_spread);  // 40-45 against 40

    // A test that one run did not choose is listed but not compared.
    b.settings.test_mask = 0xFE;
    run_record_summarise(b);
    rows = compare_records(a, b);
    EXPECT_FALSE(rows[0].both);
    EXPECT_NE(render_compare_text(a, b).find("n/a"), std::string::npos);
}

TEST(RunRecord, NewRecordOfAMissingDirectorySaysWhy) {
    run_record r = run_record_new(run_settings{"/nonexistent/kvdb-missing", 64, ALL_TESTS, 1, 1});
    EXPECT_EQ(r.volume.dir_given, "/nonexistent/kvdb-missing");
    EXPECT_TRUE(r.volume.dir_resolved.empty());
    EXPECT_NE(r.volume.no_device_reason.find("/nonexistent/kvdb-missing"), std::string::npos)
        << r.volume.no_device_reason;
}
