// The hosts' text helpers: numbers that keep their point in any locale, sizes, and the one UTF-8
// repair that every output uses.
#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>

#include "library_reports.h"
#include "render.h"
#include "run_record.h"
#include "text.h"

TEST(Text, NumbersKeepTheirPointUnderADecimalCommaLocale) {
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
            chosen = name;
            break;
        }
    if (chosen == nullptr) {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    EXPECT_EQ(number("%.1f MB/s", 2.25), "2.2 MB/s") << chosen;
    EXPECT_EQ(fixed(1234.5, 2), "1234.50");
    EXPECT_EQ(size_text(1536), "1.5 KiB");
    std::setlocale(LC_ALL, "C");
}

TEST(Text, Sizes) {
    struct size_case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "-"}, {512, "512 B"}, {1024, "1.0 KiB"}, {3ULL << 29, "1.5 GiB"}, {1ULL << 40, "1.0 TiB"}};
    for (const size_case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(Text, OneRepairOfTextThatIsNotUtf8) {
    struct repair_case {
        const char* what;
        std::string text, repaired;
    } cases[] = {
        {"valid text stays", "/mnt/caf\xc3\xa9 \xe2\x82\xac", "/mnt/caf\xc3\xa9 \xe2\x82\xac"},
        {"a Latin-1 byte", "/mnt/caf\xe9", "/mnt/caf\xef\xbf\xbd"},
        {"a lone continuation byte", "a\x80" "b", "a\xef\xbf\xbd" "b"},
        {"an overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate", "x\xed\xa0\x80", "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const repair_case& c : cases) {
        std::string repaired = utf8_repaired(c.text);
        EXPECT_EQ(repaired, c.repaired) << c.what;
        EXPECT_TRUE(nlohmann::json::accept(nlohmann::json(repaired).dump())) << c.what;
    }
}

// A directory whose name is not UTF-8 reads the same in the record, in the report the host read
// and in the rendered outputs.
TEST(Text, OneNameReadsTheSameEverywhere) {
    std::string dir = "/mnt/caf\xe9";
    std::string report_text =
        "{\"state\":3,\"version\":\"1.0.0\",\"file_size_mb\":64,\"duration_ms\":1000,\"dir\":\"" + dir +
        "\",\"results\":[]}";
    result_report report;
    ASSERT_TRUE(result_report_read(report_text.c_str(), report));
    EXPECT_EQ(report.dir, utf8_repaired(dir));

    run_record r;
    r.started_utc = "2026-01-02T03:04:05Z";
    r.settings.dir = dir;
    r.passes.push_back(report_text);
    run_record_summarise(r);
    nlohmann::json j = nlohmann::json::parse(run_record_to_json(r));
    EXPECT_EQ(j["passes"][0]["dir"], utf8_repaired(dir));
    std::string html = render_record(r, render_format::html);
    EXPECT_NE(html.find(utf8_repaired(dir)), std::string::npos);
}
