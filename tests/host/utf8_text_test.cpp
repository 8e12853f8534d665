/*
 * Checks that valid UTF-8 passes through the escaping byte for byte, while each byte of a
 * malformed sequence is spelled out as \xHH, which makes the result valid text again.
 */
#include "utf8_text.h"

#include <gtest/gtest.h>

TEST(Utf8Text, InvalidBytesAreEscapedAndValidTextKept) {
    struct Case {
        std::string in;
        bool valid;
        std::string shown;
    };
    // A NUL is valid UTF-8 and has to survive, so both strings of that case are built with an
    // explicit length of 10.
    const Case cases[] = {
        {"/mnt/data", true, "/mnt/data"},
        {"/tmp/gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x92\xBE", true,
         "/tmp/gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x92\xBE"},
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
        EXPECT_EQ(utf8_escape_invalid(c.in), c.shown);
        EXPECT_TRUE(utf8_valid(utf8_escape_invalid(c.in)));
    }
}
