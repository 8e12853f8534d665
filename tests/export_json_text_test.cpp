// JSON escaping at its limits, and bounded formatting that prints C-locale digits whatever the
// locale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/json_text.h"

namespace {

// Escapes into a buffer of exactly cap bytes followed by guard bytes that must stay untouched.
std::string escape(const std::string& src, size_t cap) {
    // The 16 bytes past cap still belong to the vector, so a write just past the limit shows as a
    // changed '#' and damages no other memory.
    std::vector<char> buf(cap + 16, '#');
    json_escape(src.c_str(), buf.data(), cap);
    for (size_t i = cap; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past " << cap;
    EXPECT_LT(std::strlen(buf.data()), cap);
    return std::string(buf.data());
}

}  // namespace

// After the first byte, another is taken only while two bytes and the terminator still fit, even
// if it needs no escape. So "ab" with cap 3 stops at "a", and 600 plain bytes with cap 512 stop at
// 510. Bytes below 0x20 are dropped; 0x7f and above pass unchanged.
TEST(JsonEscape, EscapesDropsAndStopsAtTheCapacity) {
    // 255 quotes become 510 bytes, 511 with the terminator, so a 256th quote no longer fits in 512
    // and is dropped whole.
    const std::string quotes255(255, '"'), pairs255 = [] {
        std::string s;
        for (int i = 0; i < 255; ++i) s += "\\\"";
        return s;
    }();
    struct Case {
        std::string src;
        size_t cap;
        std::string out;
    } cases[] = {
        {"", 3, ""},
        {"abc", 3, "a"},
        {"ab", 3, "a"},
        {"\"", 3, "\\\""},  // the first byte is always taken
        {"a\"", 3, "a"},    // a pair is never split
        {"a\"", 4, "a\\\""},
        {"C:\\bench\\", 64, "C:\\\\bench\\\\"},
        {"say \"hi\"", 64, "say \\\"hi\\\""},
        {"a\tb\nc\x01\x1f|", 64, "abc|"},
        {"\x7f\xc3\xa9\xe2\x82\xac\xff", 64, "\x7f\xc3\xa9\xe2\x82\xac\xff"},
        {std::string(600, 'x'), 512, std::string(510, 'x')},
        {quotes255, 512, pairs255},
        {quotes255 + "\"", 512, pairs255},
        {std::string(959, '\\'), 2048, std::string(1918, '\\')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape(c.src, c.cap), c.out) << c.src.substr(0, 20) << " cap " << c.cap;
}

// The whole text, "ab-421.25", has 9 characters, so capacity 9 loses the last digit to the
// terminator and only 64 holds it all. Comparing all 80 bytes also catches a write past the
// capacity, or any write at capacity 0.
TEST(TextOut, CutsLikeSnprintfAndCountsTheWholeLength) {
    for (size_t cap : {size_t{0}, size_t{1}, size_t{4}, size_t{9}, size_t{64}}) {
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        text_out out = text_begin(buf, cap);
        text_put(out, "ab");
        text_put_int(out, -42);
        text_put_fixed(out, 1.25, 2);
        char want[80];
        std::memset(want, '#', sizeof want);
        int n = std::snprintf(want, cap, "ab%d%.2f", -42, 1.25);
        EXPECT_EQ(out.len, static_cast<size_t>(n)) << cap;
        EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0) << cap;
    }
    char buf[8] = "#######";
    // Starting at the very end leaves no room even for a terminator. The length still counts the
    // three bytes offered, and the buffer keeps its own.
    text_out at_end = text_at(buf, sizeof buf, sizeof buf);
    text_put(at_end, "xyz");
    EXPECT_EQ(at_end.len, 3u);
    EXPECT_STREQ(buf, "#######");
}

TEST(TextOut, FixedDigitsAreThoseOfTheCLocale) {
    struct Case {
        double v;
        int32_t decimals;
        const char* text;
    } cases[] = {
        {0.0, 1, "0.0"},
        {0.0, 2, "0.00"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {0.25, 1, "0.2"},
        {0.35, 1, "0.3"},
        {0.05, 1, "0.1"},
        {48.571428571428571, 1, "48.6"},
        {123456.789, 2, "123456.79"},
        {99.95, 1, "100.0"},
        {1e21, 1, "1000000000000000000000.0"},
        {-1.5, 1, "-1.5"},
    };
    for (const Case& c : cases) {
        char buf[64];
        text_out out = text_begin(buf, sizeof buf);
        text_put_fixed(out, c.v, c.decimals);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
    // The largest double still fits, whole.
    char big[400];
    text_out out = text_begin(big, sizeof big);
    text_put_fixed(out, 1.7976931348623157e308, 2);
    EXPECT_EQ(out.len, 309u + 3u);
    EXPECT_EQ(std::strlen(big), out.len);
}
