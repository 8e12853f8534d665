// Report texts built from session records in states that a host cannot hold still on demand.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "export/reports.h"
#include "export_host.h"

namespace {

// A record as diskbench_start leaves it, before the worker's first store.
std::unique_ptr<bench_session> record(int32_t mask, const std::string& dir = "D:\\bench") {
    // make_unique zeroes the record, so the done flags, figures and error text start empty, and
    // tests set just what they need.
    auto s = std::make_unique<bench_session>();
    s->in_use = 1;
    s->test_mask = mask;
    // An index of -1 means that no test is current; outside preparation the report then gives an
    // empty test name.
    s->test_index = -1;
    s->file_size_mb = 64;
    s->duration_ms = 1000;
    // The extra byte copies the terminator. Nothing checks the length here, so dir must fit the
    // record's field; the longest one used is 959 bytes.
    std::memcpy(s->dir, dir.c_str(), dir.size() + 1);
    return s;
}

// The leading 1 is the done flag. The row number is also the test's bit in the mask: even rows are
// reads and odd rows writes, so rows 0 and 1 together fill the first row of the result report.
void measure(bench_session& s, int32_t row, double mbps, double iops, double lat_us) {
    s.results[row] = {1, mbps, iops, lat_us};
}

// This is the tail of a report row, closing brace included; zero_row puts the opening brace and
// the test name before it.
constexpr const char* ZERO_FIGURES =
    "\"read_done\":0,\"read_mbps\":0.00,\"read_iops\":0.0,\"read_lat_us\":0.0,"
    "\"write_done\":0,\"write_mbps\":0.00,\"write_iops\":0.0,\"write_lat_us\":0.0}";

std::string zero_row(const char* name) {
    return std::string("{\"test\":\"") + name + "\"," + ZERO_FIGURES;
}

}  // namespace

// Preparation counts for the first 10 percent and the chosen tests share the other 90. In state 1
// the figure is prep_pct / 10, so 55.0 gives 5.5. Otherwise it is 10 + 90 * done / total: 1 of 2
// gives 55.0, and 3 of 7 gives 48.57, printed as 48.6. State 3 reports 100 whatever was measured.
TEST(ProgressReport, StateByState) {
    struct Case {
        int32_t state, mask, done_bits, test_index;
        double prep_pct, live;
        const char* text;
    } cases[] = {
        {0, 0x03, 0, -1, 0.0, 0.0,
         R"({"state":0,"current_test":"","test_index":-1,"tests_total":2,"tests_done":0,"live_mbps":0.0,"prep_pct":0.0,"percent":10.0})"},
        {1, 0x03, 0, -1, 55.0, 0.0,
         R"({"state":1,"current_test":"Preparing test file","test_index":-1,"tests_total":2,"tests_done":0,"live_mbps":0.0,"prep_pct":55.0,"percent":5.5})"},
        {2, 0x03, 0, -1, 100.0, 0.0,
         R"({"state":2,"current_test":"","test_index":-1,"tests_total":2,"tests_done":0,"live_mbps":0.0,"prep_pct":100.0,"percent":10.0})"},
        {2, 0x03, 0x01, 1, 100.0, 812.25,
         R"({"state":2,"current_test":"SEQ1M Q8T1 Write","test_index":1,"tests_total":2,"tests_done":1,"live_mbps":812.2,"prep_pct":100.0,"percent":55.0})"},
        {2, 0x07, 0x03, 2, 100.0, 0.0,
         R"({"state":2,"current_test":"SEQ1M Q1T1 Read","test_index":2,"tests_total":3,"tests_done":2,"live_mbps":0.0,"prep_pct":100.0,"percent":70.0})"},
        {4, 0x7F, 0x07, 3, 100.0, 0.0,
         R"({"state":4,"current_test":"SEQ1M Q1T1 Write","test_index":3,"tests_total":7,"tests_done":3,"live_mbps":0.0,"prep_pct":100.0,"percent":48.6})"},
        // The last test measured nothing, and the session is still complete.
        {3, 0xC0, 0x40, 7, 100.0, 0.0,
         R"({"state":3,"current_test":"RND4K Q1T1 Write","test_index":7,"tests_total":2,"tests_done":1,"live_mbps":0.0,"prep_pct":100.0,"percent":100.0})"},
        // Cancelled during preparation: the preparation figure no longer drives the percentage.
        {4, 0xFF, 0, -1, 37.5, 0.0,
         R"({"state":4,"current_test":"","test_index":-1,"tests_total":8,"tests_done":0,"live_mbps":0.0,"prep_pct":37.5,"percent":10.0})"},
        // Bits above the eighth are not tests; an unchosen row's flag does not count.
        {5, 0x310, 0x20, 4, 100.0, 0.0,
         R"({"state":5,"current_test":"RND4K Q32T1 Read","test_index":4,"tests_total":1,"tests_done":0,"live_mbps":0.0,"prep_pct":100.0,"percent":10.0})"},
    };
    for (const Case& c : cases) {
        auto s = record(c.mask);
        s->state = c.state;
        s->test_index = c.test_index;
        s->prep_pct = c.prep_pct;
        s->live_mbps = c.live;
        // The figures are arbitrary, since the progress report takes just the done flags from
        // these rows.
        for (int32_t i = 0; i < 8; ++i)
            if ((c.done_bits >> i) & 1) measure(*s, i, 1.0, 1.0, 1.0);
        const char* text = session_progress_report(*s);
        // The text is built inside the record, so the returned pointer is good only as long as the
        // record lives.
        EXPECT_EQ(text, s->progress_json);
        EXPECT_STREQ(text, c.text);
        host::parse(text);
    }
}

TEST(ResultReport, HeaderAndFourRowsWhateverTheMask) {
    // Mask 0x21 chooses bits 0 and 5, the first read and the third write, so two report rows are
    // half filled and the other two are all zeros.
    auto s = record(0x21, "D:\\bench \"x\"");
    s->state = 3;
    // The figures test rounding as well: 2456.125 is an exact tie and prints as 2456.12, 3412.75
    // goes up to 3412.8, and 2559.96 carries over to 2560.0.
    measure(*s, 0, 2456.125, 2342.5, 3412.75);
    measure(*s, 5, 51.2, 12500.0, 2559.96);
    const char* text = session_result_report(*s);
    EXPECT_EQ(text, s->result_json);
    std::string want =
        std::string(R"({"state":3,"version":"1.0.0","file_size_mb":64,"duration_ms":1000,)") +
        R"("dir":"D:\\bench \"x\"","results":[)" +
        R"({"test":"SEQ1M Q8T1","read_done":1,"read_mbps":2456.12,"read_iops":2342.5,"read_lat_us":3412.8,)" +
        R"("write_done":0,"write_mbps":0.00,"write_iops":0.0,"write_lat_us":0.0},)" +
        zero_row("SEQ1M Q1T1") + "," +
        R"({"test":"RND4K Q32T1","read_done":0,"read_mbps":0.00,"read_iops":0.0,"read_lat_us":0.0,)" +
        R"("write_done":1,"write_mbps":51.20,"write_iops":12500.0,"write_lat_us":2560.0},)" +
        zero_row("RND4K Q1T1") + "]}";
    EXPECT_EQ(text, want);
    EXPECT_EQ(host::parse(text)["dir"], "D:\\bench \"x\"");
}

// 959 bytes is the longest directory that diskbench_start accepts. When each byte needs an escape
// it takes 1918 bytes in the report, and the rows are filled with wide figures on top of that.
TEST(ResultReport, LongestDirectoriesStillGiveCompleteReports) {
    for (char c : {'\\', '"'}) {
        std::string dir(959, c);
        auto s = record(0xFF, dir);
        for (int32_t i = 0; i < 8; ++i) measure(*s, i, 99999.99, 9999999.9, 99999.9);
        std::string text = session_result_report(*s);
        // This must stop the test on a shorter text, because size() - 2 would wrap around in the
        // next line.
        ASSERT_GE(text.size(), 2u);
        // The closing brackets are written last, so finding them at the end shows that nothing was
        // cut.
        EXPECT_EQ(text.substr(text.size() - 2), "]}");
        EXPECT_NE(text.find("\"dir\":\"" + host::escaped(dir) + "\","), std::string::npos);
        host::json j = host::parse(text.c_str());
        EXPECT_EQ(j["dir"], dir);
        EXPECT_EQ(j["results"].size(), 4u);
    }
}

TEST(ResultReport, ErrorReportCarriesTheWholeEscapedText) {
    auto s = record(0x01);
    s->state = 5;
    s->test_index = 0;
    // The terminator after the 255 quotes comes from the zeroed record.
    std::memset(s->error, '"', 255);
    std::string text = session_result_report(*s);
    std::string pairs;
    for (int i = 0; i < 255; ++i) pairs += "\\\"";
    // With an error text set, the report is just the state and the error, without header or rows.
    EXPECT_EQ(text, "{\"state\":5,\"error\":\"" + pairs + "\"}");
    EXPECT_EQ(host::parse(text.c_str())["error"], std::string(255, '"'));
}

// Figures no run produces: the rows outgrow the buffer, which is cut and never overrun.
TEST(ResultReport, OversizedRowsAreCutInsideTheBuffer) {
    auto s = record(0xFF, std::string(959, 'd'));
    // 1e300 prints 301 digits before the point, so the six figures of one row alone take over 1800
    // bytes.
    for (int32_t i = 0; i < 8; ++i) measure(*s, i, 1e300, 1e300, 1e300);
    // The value is only a marker to compare afterwards; the test does not follow the pointer.
    auto* canary = reinterpret_cast<db_thread*>(0x5A5A5A5A);
    s->worker = canary;
    const char* text = session_result_report(*s);
    // The cut text fills the buffer up to its last byte, which holds the terminator.
    EXPECT_EQ(std::strlen(text), sizeof s->result_json - 1);
    EXPECT_EQ(s->worker, canary);
    // Row 3 began (the cut lies inside it) and no closing bracket followed.
    std::string t(text);
    EXPECT_NE(t.find("{\"test\":\"RND4K Q1T1\""), std::string::npos);
    EXPECT_EQ(t.find("]}"), std::string::npos);
}

// Switches the C library to a locale that writes a decimal comma, when one is installed.
class DecimalCommaLocale : public ::testing::Test {
protected:
    // Locale names differ between platforms, and setlocale returns null for one that is not
    // installed. The decimal point is checked too, because a name alone does not prove that the
    // locale uses a comma.
    void SetUp() override {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252",
                                 "German", "de-DE", "fr_FR.UTF-8", "fr_FR"}) {
            if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
                name_ = name;
                return;
            }
        }
        // A candidate that was accepted but has no decimal comma is still in force here, so it is
        // undone before skipping.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed (tried de_DE, German, fr_FR)";
    }
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    std::string name_;
};

TEST_F(DecimalCommaLocale, ReportsKeepTheDecimalPoint) {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // Without this proof that printf really writes a comma here, the checks below could pass
    // without testing anything.
    ASSERT_STREQ(probe, "2,5") << name_;

    auto s = record(0x01);
    s->state = 3;
    s->prep_pct = 100.0;
    s->test_index = 0;
    measure(*s, 0, 1234.5, 2345.25, 678.75);
    EXPECT_STREQ(
        session_progress_report(*s),
        R"({"state":3,"current_test":"SEQ1M Q8T1 Read","test_index":0,"tests_total":1,"tests_done":1,"live_mbps":0.0,"prep_pct":100.0,"percent":100.0})");
    host::json j = host::parse(session_result_report(*s));
    EXPECT_EQ(j["results"][0]["read_mbps"], 1234.5);
    // 2345.25 is an exact tie at one decimal, so the report holds 2345.2.
    EXPECT_EQ(j["results"][0]["read_iops"], 2345.2);

    // And a real session, as a host in that locale sees it.
    TestDir dir;
    // The directory does not exist, so preparation fails before any percentage is stored, and the
    // report shows prep_pct 0.0 with percent 10.0.
    host::Session id(dir.file("absent").c_str(), 0x01);
    ASSERT_GE(id, 0);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
    EXPECT_STREQ(
        diskbench_progress(id),
        R"({"state":5,"current_test":"","test_index":-1,"tests_total":1,"tests_done":0,"live_mbps":0.0,"prep_pct":0.0,"percent":10.0})");
}
