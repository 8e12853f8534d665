// The run record: its summary over passes, its JSON form and the comparison of two records.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "record_fixture.h"
#include "render.h"
#include "run_record.h"

namespace {

using nlohmann::json;

// One entry per test, in test index order: even places are reads, odd places writes, so index 0 is
// the sequential read and index 7 is rnd4k-q1t1:write. A zero stands for a pass that gave no
// figure for that test. The expectations below are worked out from these columns, so a changed
// number here changes many of them.
const std::vector<double> PASS_A = {100, 50, 80, 40, 20, 10, 5, 2};
const std::vector<double> PASS_B = {120, 0, 70, 45, 25, 12, 6, 3};  // test 1 not measured
const std::vector<double> PASS_C = {110, 60, 90, 42, 22, 11, 4, 1};

}  // namespace

// Test 0 reads 100, 120 and 110 over the passes, so a median of 110 shows that the figures are
// sorted first: the middle pass holds 120. Test 1 reads 50, 0 and 60; the zero is dropped, which
// leaves 55 as the median and 50 as the minimum. Were the zero counted, they would be 50 and 0.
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
    // For latency the best is the low end: the fixture gives the 120 MB/s pass 8.3 us and the 100
    // MB/s pass 10 us.
    EXPECT_DOUBLE_EQ(seq->lat_us.best, 8.3);
    // A pass without a measurement of the test does not count for it; two passes: mean median.
    const test_summary* write = run_record_test(r, 1);
    EXPECT_EQ(write->measured, 2);
    EXPECT_EQ(write->missed,
              1);  // the pass finished, so the test had its time and measured nothing
    EXPECT_EQ(seq->missed, 0);
    EXPECT_DOUBLE_EQ(write->mbps.median, 55);
    EXPECT_DOUBLE_EQ(write->mbps.min, 50);

    // Only chosen tests are summarised; an error report counts for nothing.
    r.settings.test_mask = 0x41;
    // The mask 0x41 has bits 0 and 6 set, so two tests stay chosen. This fourth report has a state
    // and an error but no results, which is why the count for test 6 below stays at 3.
    r.passes.push_back("{\"state\":5,\"error\":\"disk full\"}");
    // The summary is held in the record and does not follow edits to the passes or the settings,
    // so it has to be made again after both.
    run_record_summarise(r);
    ASSERT_EQ(r.summary.size(), 2u);
    // The summary is packed: its second entry is test 6, not test 1. A position in it equals a
    // test index only while all eight tests are chosen, so look a test up with run_record_test,
    // which gives null for one that was not chosen.
    EXPECT_EQ(r.summary[1].test, 6);
    EXPECT_EQ(r.summary[1].measured, 3);
    EXPECT_EQ(run_record_test(r, 1), nullptr);
}

// IOPS and latency describe one measurement: the pass with the best MB/s, even when another pass
// had more IOPS or less latency.
TEST(RunRecord, IopsAndLatencyComeFromTheFastestPass) {
    run_record r = fixture_record({PASS_A, PASS_B});
    // This refers to the string inside the record, so the edits below change the report that is
    // summarised next. Adding a pass while it is held could move the strings and leave it
    // dangling.
    std::string& slower = r.passes[0];  // test 0: 100 MB/s, 1000 IOPS, 10 us
    for (auto [from, to] : {std::pair{"\"read_iops\":1000.0", "\"read_iops\":5000.0"},
                            std::pair{"\"read_lat_us\":10.0", "\"read_lat_us\":1.0"}}) {
        size_t at = slower.find(from);
        // The edit works on the report's exact text. If the fixture wrote its numbers in another
        // form, nothing would be replaced and the test would check an unedited pass; this stops it
        // instead.
        ASSERT_NE(at, std::string::npos) << from;
        slower.replace(at, std::string(from).size(), to);
    }
    run_record_summarise(r);
    const test_summary* seq = run_record_test(r, 0);
    EXPECT_DOUBLE_EQ(seq->mbps.best, 120);
    // Pass B wins with 120 MB/s, so its 1200 IOPS and 8.3 us are the best figures. The edited pass
    // A still widens the range, so 5000 IOPS and 1.0 us show up as the maximum and the minimum.
    EXPECT_DOUBLE_EQ(seq->iops.best, 1200);
    EXPECT_DOUBLE_EQ(seq->lat_us.best, 8.3);
    EXPECT_DOUBLE_EQ(seq->iops.max, 5000);
    EXPECT_DOUBLE_EQ(seq->lat_us.min, 1.0);
}

TEST(RunRecord, JsonRoundTripKeepsTheLibraryReports) {
    run_record r = fixture_record({PASS_A, PASS_C});
    r.id = 7;
    r.outcome = run_outcome::cancelled;
    r.round = "2026-12-26T06:00:00Z";
    r.warnings = {{"memory_fs", "measures memory"}, {"thermal", "rose past 70 \u00b0C"}};
    // The first entry fills every field and the second leaves out what a run may not know: both
    // temperatures and the device counters. The two kinds of gap are written differently, as
    // checked below: an unknown temperature becomes null, while empty counters leave out their
    // key.
    r.tests = {{0, 0, 0.125, 1.5, 41.5, 44.0, {{"sdb", 900, 943718400, 3, 12288}}},
               {1, 7, 0.0, 0.25, std::nullopt, std::nullopt}};
    r.volume.mount_options = "rw,compress=zstd:3";
    r.volume.devices[1].write_cache = "write back";
    r.volume.devices[1].link = "SATA 6.0 Gbps";
    r.volume.devices[1].link_mbps = 600.0;
    std::string text = run_record_to_json(r);
    json j = json::parse(text);
    EXPECT_EQ(j["schema"], RUN_RECORD_SCHEMA);
    ASSERT_EQ(j["passes"].size(), 2u);
    // The report text appears in the record as the library wrote it.
    EXPECT_NE(text.find(r.passes[0]), std::string::npos);
    EXPECT_EQ(j["summary"][0]["mbps"]["best"], 110.0);
    EXPECT_EQ(j["volume"]["devices"][1]["model"], "FAST SSD 1T");

    run_record back;
    // Comparing the error text with an empty string, rather than asking for ok(), makes a failed
    // read print its reason.
    ASSERT_EQ(run_record_from_json(text, back).error, "");
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.outcome, run_outcome::cancelled);
    EXPECT_EQ(back.round, r.round);
    ASSERT_EQ(back.warnings.size(), 2u);
    EXPECT_EQ(back.warnings[1].code, "thermal");
    EXPECT_EQ(back.warnings[1].text, r.warnings[1].text);
    EXPECT_EQ(back.volume.devices[0].parents, std::vector<std::string>{"sdb"});
    ASSERT_EQ(back.tests.size(), 2u);
    ASSERT_EQ(back.tests[0].device_counters.size(), 1u);
    EXPECT_EQ(back.tests[0].device_counters[0].read_bytes, 943718400u);
    EXPECT_EQ(back.tests[0].device_counters[0].write_bytes, 12288u);
    EXPECT_TRUE(back.tests[1].device_counters.empty());
    EXPECT_EQ(j["tests"][1].count("device_counters"), 0u);
    // The struct holds test index 7, but the JSON names the test by its key; reading turns the key
    // back into the index.
    EXPECT_EQ(j["tests"][1]["test"], "rnd4k-q1t1:write");
    EXPECT_TRUE(j["tests"][1]["temp_before_c"].is_null());
    ASSERT_EQ(back.tests.size(), 2u);
    EXPECT_EQ(back.tests[1].test, 7);
    EXPECT_DOUBLE_EQ(back.tests[0].cpu_system_s, 1.5);
    EXPECT_EQ(back.tests[0].temp_after_c, 44.0);
    EXPECT_FALSE(back.tests[1].temp_after_c.has_value());
    EXPECT_EQ(back.volume.mount_options, r.volume.mount_options);
    EXPECT_EQ(back.volume.devices[1].write_cache, "write back");
    EXPECT_EQ(back.volume.devices[1].link, "SATA 6.0 Gbps");
    EXPECT_DOUBLE_EQ(back.volume.devices[1].link_mbps, 600.0);
    EXPECT_EQ(back.samples.size(), r.samples.size());
    EXPECT_DOUBLE_EQ(back.samples[5].mbps, r.samples[5].mbps);
    ASSERT_EQ(back.summary.size(), 8u);
    // Test 3 wrote 40 and 42 MB/s in the two passes, so its best is 42. All eight tests are
    // chosen, so position and test index agree here.
    EXPECT_DOUBLE_EQ(back.summary[3].mbps.best, 42);
    // Compared as parsed values, so the spacing and key order of the report read back do not
    // matter here.
    EXPECT_EQ(json::parse(back.passes[1]), json::parse(r.passes[1]));
    // One line as well.
    EXPECT_EQ(run_record_to_json(r, -1).find('\n'), std::string::npos);
    // The reports go into the record as ready-made text, so the whole has to be parsed to show
    // that the joins are valid JSON in the one-line form too.
    EXPECT_TRUE(json::accept(run_record_to_json(r, -1)));
}

// A lone 0xE9 byte is not valid UTF-8, and the JSON library's dump throws on such text by default.
// The directory reaches the record by two ways, inside the report's own text and through the
// settings, so both are given the bad byte. The figures must still be readable afterwards.
TEST(RunRecord, ReportWithADirectoryThatIsNotUtf8StaysValidJson) {
    run_record r = fixture_record({PASS_A});
    r.passes[0] = fixture_report(PASS_A, "/mnt/caf\xe9");
    r.settings.dir = "/mnt/caf\xe9";
    std::string text = run_record_to_json(r);
    ASSERT_TRUE(json::accept(text));
    EXPECT_EQ(json::parse(text)["passes"][0]["results"][0]["read_mbps"], 100.0);
}

// Four kinds of refusal: a schema one above the known one, a required part left out, valid JSON
// that is not an object, and text that ends too early. The first two start from a good record, so
// the one edit is the reason they fail.
TEST(RunRecord, RefusesWhatItCannotRead) {
    run_record r = fixture_record({PASS_A});
    json newer = json::parse(run_record_to_json(r));
    newer["schema"] = RUN_RECORD_SCHEMA + 1;
    json missing = json::parse(run_record_to_json(r));
    missing.erase("settings");
    for (const std::string& text :
         {newer.dump(), missing.dump(), std::string("[1,2]"), std::string("{")}) {
        run_record out;
        EXPECT_FALSE(run_record_from_json(text, out).ok()) << text;
    }
}

// A record from another host is refused, the field named, for any value that no run writes: each
// case edits one field of a good record, which is read whole.
TEST(RunRecord, ForeignRecordHoldsOnlyWhatARunWrites) {
    using ojson = nlohmann::ordered_json;
    run_record base = fixture_record({PASS_A, PASS_C});
    // The cases below edit tests[0] and its first device counter, so the good record needs one of
    // each. It has two passes, numbered 0 and 1, which makes pass 2 the first number out of range.
    base.tests = {{0, 0, 0.5, 1.0, 40.0, 41.0, {{"sdb", 1, 4096, 0, 0}}}};
    // The ordered form keeps the keys in the order the record was written in, where the plain json
    // type would sort them by name.
    const ojson good = ojson::parse(run_record_to_json(base));
    struct refusal {
        const char* what;
        void (*edit)(ojson&);
        const char* named;
    };
    // Each case has a description for the failure message, an edit that changes the record in
    // place, and a piece of text the error must contain. The edits capture nothing, so they
    // convert to plain function pointers.
    const refusal cases[] = {
        {"sample time past any test", [](ojson& j) { j["samples"][0][2] = 1e308; },
         "samples[0] seconds"},
        {"negative device bytes",
         [](ojson& j) { j["tests"][0]["device_counters"][0]["read_bytes"] = -1; },
         "tests[0].device_counters[0].read_bytes"},
        {"device counters without a device",
         [](ojson& j) { j["tests"][0]["device_counters"][0].erase("device"); },
         "tests[0].device_counters[0].device: missing"},
        {"device counters of a hundred devices",
         [](ojson& j) {
             // A hundred copies of one valid counter: every element would pass by itself, so only
             // the limit of 64 devices can refuse the list.
             j["tests"][0]["device_counters"] =
                 ojson(std::vector<ojson>(100, j["tests"][0]["device_counters"][0]));
         },
         "tests[0].device_counters: holds more than 64 devices"},
        {"negative MB/s", [](ojson& j) { j["passes"][0]["results"][1]["write_mbps"] = -5.0; },
         "passes[0].results[1].write_mbps: -5.0 is not"},
        {"latency past any run",
         [](ojson& j) { j["passes"][1]["results"][0]["read_lat_us"] = 1e300; },
         "passes[1].results[0].read_lat_us"},
        {"size of 2^40 MiB", [](ojson& j) { j["settings"]["size_mb"] = 1ULL << 40; },
         "settings.size_mb: 1099511627776 is not 64 to 32768"},
        {"size as a fraction", [](ojson& j) { j["settings"]["size_mb"] = 64.5; },
         "settings.size_mb: 64.5 is not a whole number"},
        {"negative duration", [](ojson& j) { j["settings"]["duration_s"] = -1; },
         "settings.duration_s: -1 is not 1 to 60"},
        {"no passes asked for", [](ojson& j) { j["settings"]["passes"] = 0; }, "settings.passes"},
        {"a ninth test bit", [](ojson& j) { j["settings"]["test_mask"] = 256; },
         "settings.test_mask"},
        {"empty directory", [](ojson& j) { j["settings"]["dir"] = ""; }, "settings.dir"},
        {"schema -1", [](ojson& j) { j["schema"] = -1; }, "schema: -1 is not"},
        {"sample of a pass that did not run", [](ojson& j) { j["samples"][0][0] = 2; },
         "samples[0] pass"},
        {"sample of a ninth test", [](ojson& j) { j["samples"][0][1] = 8; }, "samples[0] test"},
        {"sample of three values",
         [](ojson& j) {
             // A sample is a plain array that starts with pass, test and seconds. These three
             // values are in range, so it is the length that is refused.
             j["samples"][0] = ojson::array({0, 0, 1.0});
         },
         "samples[0]: "},
        {"start as any text", [](ojson& j) { j["started_utc"] = "yesterday"; }, "started_utc"},
        {"start on a day that is not", [](ojson& j) { j["started_utc"] = "2026-02-29T00:00:00Z"; },
         "started_utc"},
        {"start with a row after it",
         [](ojson& j) { j["started_utc"] = "2026-01-02T03:04:05Z\n=1"; }, "started_utc"},
        {"negative elapsed time", [](ojson& j) { j["elapsed_s"] = -1.0; }, "elapsed_s"},
        {"an outcome no run has", [](ojson& j) { j["outcome"] = "owned"; }, "outcome"},
        {"CPUs as a huge number", [](ojson& j) { j["host"]["cpu_count"] = 1e308; },
         "host.cpu_count"},
        {"a NUL in the label", [](ojson& j) { j["label"] = std::string("a\0b", 3); },
         "label: holds a NUL"},
        {"a label that is a number", [](ojson& j) { j["label"] = 5; }, "label: 5 is not text"},
        {"more passes than asked for", [](ojson& j) { j["passes"].push_back(j["passes"][0]); },
         "passes: holds 3"},
        {"a row that is not the library's",
         [](ojson& j) { j["passes"][0]["results"][0]["test"] = "\x1b[2J"; },
         "passes[0].results[0].test"},
        {"a report state beyond the last", [](ojson& j) { j["passes"][0]["state"] = 9; },
         "passes[0].state"},
        {"a report with a row missing", [](ojson& j) { j["passes"][0]["results"].erase(3); },
         "passes[0].results: has 3"},
        {"a pass nested as text",
         [](ojson& j) { j["passes"][0] = std::string(40, '[') + std::string(40, ']'); },
         "passes[0]: nested deeper than 32 levels"},
        {"rotational 2", [](ojson& j) { j["volume"]["devices"][0]["rotational"] = 2; },
         "volume.devices[0].rotational"},
        {"negative volume size", [](ojson& j) { j["volume"]["total_bytes"] = -1; },
         "volume.total_bytes"},
        {"a round with a space", [](ojson& j) { j["round"] = "a b"; }, "round"},
        {"a warning code that is markup",
         [](ojson& j) {
             // The explicit array call matters: the library turns a braced list of pairs that
             // start with text into an object, and this keeps the outer level a list that holds
             // one such object.
             j["warnings"] = ojson::array({{{"code", "<b>"}, {"text", ""}}});
         },
         "warnings[0].code"},
        {"a warning that is text", [](ojson& j) { j["warnings"] = ojson::array({"x"}); },
         "warnings[0]"},
        {"a test's cost in a pass that did not run", [](ojson& j) { j["tests"][0]["pass"] = 2; },
         "tests[0].pass"},
        {"a test's cost of no test", [](ojson& j) { j["tests"][0]["test"] = "<b>"; },
         "tests[0].test"},
        {"negative CPU time", [](ojson& j) { j["tests"][0]["cpu_user_s"] = -1.0; },
         "tests[0].cpu_user_s"},
        {"a temperature past any device", [](ojson& j) { j["tests"][0]["temp_after_c"] = 5000; },
         "tests[0].temp_after_c"},
        {"a temperature as text", [](ojson& j) { j["tests"][0]["temp_before_c"] = "hot"; },
         "tests[0].temp_before_c"},
        {"a link of negative speed",
         [](ojson& j) { j["volume"]["devices"][1]["link_mbps"] = -600.0; },
         "volume.devices[1].link_mbps"},
    };
    run_record out;
    // The unedited record must read first; otherwise a refusal below could come from the base and
    // not from the edit.
    ASSERT_EQ(run_record_from_json(good.dump(), out, record_reading::foreign).error, "");
    for (const refusal& c : cases) {
        // Each case edits its own copy, so no earlier edit can be the cause of a later refusal.
        ojson j = good;
        c.edit(j);
        host_status read = run_record_from_json(j.dump(), out, record_reading::foreign);
        EXPECT_NE(read.error.find(c.named), std::string::npos) << c.what << ": " << read.error;
        // One case puts a terminal escape sequence into a test name. The error may be printed on a
        // terminal, so the raw escape byte must not be carried into it.
        EXPECT_EQ(read.error.find('\x1b'), std::string::npos) << c.what;
    }
    // A stored record is this program's own: a value out of a run's range still reads, one that
    // its type cannot hold does not.
    ojson legacy = good;
    legacy["settings"]["duration_s"] = -1;
    // Without the third argument the record is read as a stored one: the duration of -1 that was
    // refused above as foreign is accepted here.
    EXPECT_EQ(run_record_from_json(legacy.dump(), out).error, "");
    legacy["host"]["cpu_count"] = 1e308;
    EXPECT_NE(run_record_from_json(legacy.dump(), out).error.find("host.cpu_count"),
              std::string::npos);
}

// Brackets nested far beyond any record end the read before any value is built, walked or
// dumped, whoever wrote them.
TEST(RunRecord, DeepNestingIsRefusedBeforeAnyWalk) {
    std::string good = run_record_to_json(fixture_record({PASS_A}), -1);
    // The one-line form has no space after the colon, so this finds the list of reports and not
    // the number of passes in the settings. Everything from here on is cut off and replaced, and
    // the closing "]}" below ends the list and the record.
    size_t passes = good.rfind("\"passes\":[");
    ASSERT_NE(passes, std::string::npos);
    // The least depth that must fail: the record is level 1, the list of passes level 2, and 31
    // more brackets make 33, one over the limit. The large depths are ones at which a recursive
    // walk could run out of stack.
    for (size_t levels : {100000u, 20000u, 31u}) {
        std::string text = good.substr(0, passes) + "\"passes\":[" + std::string(levels, '[') +
                           std::string(levels, ']') + "]}";
        for (record_reading reading : {record_reading::stored, record_reading::foreign}) {
            run_record out;
            EXPECT_EQ(run_record_from_json(text, out, reading).error,
                      "nested deeper than 32 levels")
                << levels;
        }
    }
}

TEST(Compare, ChangeAndSpread) {
    // Sequential read: 100-120 against 130-140, beyond the spread. Sequential write: overlapping.
    run_record a = fixture_record({PASS_A, PASS_B, PASS_C});
    // Only the first two columns differ between these passes, so the other tests have a range of a
    // single value, such as 40 to 40 for test 3.
    run_record b = fixture_record({{130, 55, 80, 40, 20, 10, 5, 2},
                                   {135, 58, 80, 40, 20, 10, 5, 2},
                                   {140, 52, 80, 40, 20, 10, 5, 2}});
    std::vector<compare_row> rows = compare_records(a, b);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_TRUE(rows[0].both);
    EXPECT_DOUBLE_EQ(rows[0].a_mbps, 120);
    EXPECT_DOUBLE_EQ(rows[0].b_mbps, 140);
    // The change is relative to the first record: (140 - 120) / 120 is 16.667 %. The ranges
    // 100-120 and 130-140 do not touch, so it counts as beyond the spread.
    EXPECT_NEAR(rows[0].change_pct, 16.667, 0.001);
    EXPECT_TRUE(rows[0].spread_known);
    EXPECT_TRUE(rows[0].beyond_spread);
    // Test 1 was measured twice in a: too few passes to judge the spread.
    EXPECT_FALSE(rows[1].spread_known);
    EXPECT_TRUE(rows[3].spread_known);
    EXPECT_FALSE(rows[3].beyond_spread);  // 40-45 against 40

    // A test that one run did not choose is listed but not compared.
    b.settings.test_mask = 0xFE;
    // Mask 0xFE clears bit 0, and the comparison sees this only once the summary is made again.
    // The row for test 0 stays in the list with "both" false, and the text shows n/a.
    run_record_summarise(b);
    rows = compare_records(a, b);
    EXPECT_FALSE(rows[0].both);
    EXPECT_NE(render_compare_text(a, b).find("n/a"), std::string::npos);
}

TEST(Compare, UnlikePassesCompareMedians) {
    // One pass of 110 against best-of-three 100, 120, 130: the best would show +18 %, the median
    // +9 %; two runs of three passes each still compare their best.
    run_record one = fixture_record({PASS_C});
    // Sorted, the sequential reads are 100, 120 and 130. Against 110, the best gives 20 / 110 or
    // 18.2 %, the median 10 / 110 or 9.1 %. More passes give more chances of a high best, so best
    // figures are fair only between equal counts.
    run_record three = fixture_record({PASS_A, PASS_B, {130, 55, 80, 40, 20, 10, 5, 2}});
    std::vector<compare_row> rows = compare_records(one, three);
    EXPECT_TRUE(rows[0].median);
    EXPECT_DOUBLE_EQ(rows[0].a_mbps, 110);
    EXPECT_DOUBLE_EQ(rows[0].b_mbps, 120);
    std::string text = render_compare_text(one, three);
    EXPECT_NE(text.find("median MB/s"), std::string::npos) << text;
    std::vector<std::string> differences = compare_differences(one, three);
    EXPECT_NE(std::find(differences.begin(), differences.end(), "passes measured 1 against 3"),
              differences.end());

    // The same three passes as above in another order, apart from the last one in the other
    // record. Test 1 has one zero on each side, so the measured counts agree for it as well and no
    // difference is reported.
    run_record same = fixture_record({PASS_C, PASS_A, PASS_B});
    rows = compare_records(same, three);
    EXPECT_FALSE(rows[0].median);
    EXPECT_DOUBLE_EQ(rows[0].b_mbps, 130);
    EXPECT_NE(render_compare_text(same, three).find("best MB/s"), std::string::npos);
    EXPECT_TRUE(compare_differences(same, three).empty());
}

// The record holds two reports, but the second has a zero for every test, so one pass counts as
// measured. The text takes that count, not the number of reports, and sets it against the three
// asked for.
TEST(RunRecord, SettingsCountThePassesThatMeasured) {
    // Cancelled during its second pass of three, before the pass's first test ended.
    run_record r = fixture_record({PASS_A, {0, 0, 0, 0, 0, 0, 0, 0}});
    r.settings.passes = 3;
    r.outcome = run_outcome::cancelled;
    EXPECT_NE(record_settings_text(r).find("1 of 3 passes"), std::string::npos)
        << record_settings_text(r);
    EXPECT_EQ(run_record_passes_measured(r), 1);
}

TEST(RunRecord, NewRecordOfAMissingDirectorySaysWhy) {
    // Making a record does not fail when the directory cannot be found. The path is kept as given,
    // the resolved path stays empty, and the reason names the path, so a reader of the record can
    // tell why no device is listed.
    run_record r = run_record_new(run_settings{"/nonexistent/kvdb-missing", 64, ALL_TESTS, 1, 1});
    EXPECT_EQ(r.volume.dir_given, "/nonexistent/kvdb-missing");
    EXPECT_TRUE(r.volume.dir_resolved.empty());
    EXPECT_NE(r.volume.no_device_reason.find("/nonexistent/kvdb-missing"), std::string::npos)
        << r.volume.no_device_reason;
}
