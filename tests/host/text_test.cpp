// The hosts' text helpers: numbers that keep their point in any locale, sizes, and the one UTF-8
// repair that every output uses.
#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>

#include "library_reports.h"
#include "record_fixture.h"
#include "render.h"
#include "run_record.h"
#include "text.h"

TEST(Text, NumbersKeepTheirPointUnderADecimalCommaLocale) {
    const char* chosen = nullptr;
    // Locale names differ between systems. setlocale returns null for one that is not installed,
    // and the decimal point is checked because the name alone proves nothing.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
            chosen = name;
            break;
        }
    // A locale that was accepted but has no decimal comma would still be active here, so it is
    // reset before the skip leaves the function.
    if (chosen == nullptr) {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // 2.25 is exact in binary, so this is a true tie and rounds to the even digit, 2.2.
    EXPECT_EQ(number("%.1f MB/s", 2.25), "2.2 MB/s") << chosen;
    EXPECT_EQ(fixed(1234.5, 2), "1234.50");
    EXPECT_EQ(size_text(1536), "1.5 KiB");
    // The locale belongs to the whole process and would carry over into later tests. A failed
    // EXPECT does not return, so this line is still reached.
    std::setlocale(LC_ALL, "C");
}

TEST(Text, Sizes) {
    struct size_case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "-"},
                 {512, "512 B"},
                 {1024, "1.0 KiB"},
                 {3ULL << 29, "1.5 GiB"},
                 {1ULL << 40, "1.0 TiB"}};
    // Units step by 1024: 3 << 29 is 1.5 times 2^30, hence 1.5 GiB. Plain bytes get no decimal,
    // and zero is a dash.
    for (const size_case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(Text, OneRepairOfTextThatIsNotUtf8) {
    // Each bad byte gets its own U+FFFD (EF BF BD), so the three-byte surrogate turns into three
    // of them. The literals are split before "b" because a hex escape takes in every hex digit
    // that follows.
    struct repair_case {
        const char* what;
        std::string text, repaired;
    } cases[] = {
        {"valid text stays", "/mnt/caf\xc3\xa9 \xe2\x82\xac", "/mnt/caf\xc3\xa9 \xe2\x82\xac"},
        {"a Latin-1 byte", "/mnt/caf\xe9", "/mnt/caf\xef\xbf\xbd"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"an overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate", "x\xed\xa0\x80", "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const repair_case& c : cases) {
        std::string repaired = utf8_repaired(c.text);
        EXPECT_EQ(repaired, c.repaired) << c.what;
        // dump() throws on invalid UTF-8 by default, so a faulty repair fails here as well.
        EXPECT_TRUE(nlohmann::json::accept(nlohmann::json(repaired).dump())) << c.what;
    }
}

// A directory whose name is not UTF-8 reads the same in the record, in the report the host read
// and in the rendered outputs.
TEST(Text, OneNameReadsTheSameEverywhere) {
    std::string dir = "/mnt/caf\xe9";
    std::string report_text = fixture_report(std::vector<double>(TEST_COUNT, 0.0), dir);
    result_report report;
    ASSERT_TRUE(result_report_read(report_text.c_str(), report));
    EXPECT_EQ(report.dir, utf8_repaired(dir));

    run_record r;
    r.started_utc = "2026-01-02T03:04:05Z";
    r.settings.dir = dir;
    // The report goes in with its raw Latin-1 byte, as does the setting above. The JSON parser
    // rejects invalid UTF-8, so the parse below succeeds only if the record's writer repaired the
    // name.
    r.passes.push_back(report_text);
    run_record_summarise(r);
    nlohmann::json j = nlohmann::json::parse(run_record_to_json(r));
    EXPECT_EQ(j["passes"][0]["dir"], utf8_repaired(dir));
    std::string html = render_record(r, render_format::html);
    EXPECT_NE(html.find(utf8_repaired(dir)), std::string::npos);
}

TEST(Text, EscapedTextKeepsValidUtf8AndNamesEachOtherByte) {
    struct Case {
        std::string in;
        bool valid;
        std::string shown;
    };
    // F4 90 80 80 would be U+110000, one past the last code point. The NUL case passes its length,
    // 10, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"/mnt/data", true, "/mnt/data"},
        {"/tmp/gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x92\xBE",
         true,
         "/tmp/gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x92\xBE"},
        {"/tmp/bad\xFF", false, "/tmp/bad\\xFF"},
        {"latin1 \xE9t\xE9", false, "latin1 \\xE9t\\xE9"},
        {"cut \xE2\x82", false, "cut \\xE2\\x82"},            // a sequence the end cuts short
        {"overlong \xC0\xAF", false, "overlong \\xC0\\xAF"},  // '/' in two bytes
        {"surrogate \xED\xA0\x80", false, "surrogate \\xED\\xA0\\x80"},
        {"beyond \xF4\x90\x80\x80", false, "beyond \\xF4\\x90\\x80\\x80"},
        {std::string("nul \0 kept", 10), true, std::string("nul \0 kept", 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_valid(c.in), c.valid) << c.shown;
        EXPECT_EQ(utf8_escaped(c.in), c.shown);
        EXPECT_TRUE(utf8_valid(utf8_escaped(c.in)));
    }
}

// What a record's text may hold, as the terminal outputs show it: nothing that a terminal would
// act on, every stray byte named, printable text as it is.
TEST(Text, TerminalTextShowsControlsAndStrayBytes) {
    struct Case {
        const char* what;
        std::string in, shown;
    };
    // U+009B is C2 9B in UTF-8 but is shown as the single code \x9B, the same as the raw byte. The
    // C1 range ends at U+009F, so U+00A0 is kept. Tabs and newlines are escaped too.
    const Case cases[] = {
        {"printable text",
         "/srv/gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         "/srv/gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"a window title", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a cleared screen", "\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},
        {"a hidden link", "\x1b]8;;http://x/\x1b\\a\x1b]8;;\x1b\\",
         "\\x1B]8;;http://x/\\x1B\\a\\x1B]8;;\\x1B\\"},
        {"C1 CSI as UTF-8",
         "\xC2\x9B"
         "31m",
         "\\x9B31m"},
        {"C1 CSI as a raw byte",
         "\x9B"
         "31m",
         "\\x9B31m"},
        {"the last C1 and the first character after it", "\xC2\x9F\xC2\xA0", "\\x9F\xC2\xA0"},
        {"a bare CR, a tab, a newline and DEL", "a\rb\tc\nd\x7F", "a\\x0Db\\x09c\\x0Ad\\x7F"},
        {"a NUL", std::string("a\0b", 3), "a\\x00b"},
        {"bytes that are not UTF-8", "caf\xE9 \xFF", "caf\\xE9 \\xFF"},
    };
    for (const Case& c : cases) {
        std::string shown = terminal_text(c.in);
        EXPECT_EQ(shown, c.shown) << c.what;
        // This holds because a backslash is left as it is; escaping it would make the text grow
        // each time it is shown.
        EXPECT_EQ(terminal_text(shown), shown) << c.what << ": shown twice reads the same";
    }
}

// On a terminal a CSV row stays a row: a line break inside a quoted field (past a doubled quote)
// is shown like any control character, the line ends between rows are kept.
TEST(Text, CsvForATerminalKeepsItsRows) {
    EXPECT_EQ(csv_terminal_text("\"a\nb\x1b[2J\",1\n\"c\"\"\r\n\",\"\x9b\"\n\"last\""),
              "\"a\\x0Ab\\x1B[2J\",1\n\"c\"\"\\x0D\\x0A\",\"\\x9B\"\n\"last\"");
}
