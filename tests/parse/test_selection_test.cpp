// The -t list: what each spelling selects, and the words of each refusal.
#include <gtest/gtest.h>

#include <string>

#include "test_selection.h"

namespace {

// Lists for -t are parsed into a bit mask of tests, and each row gives the mask expected or the
// words of the refusal. One loop runs the rows through test_selection_parse and compares the mask
// in both outcomes, then the error text.
struct selection_case {
    const char* list;
    int mask;              // 0: refused
    const char* message;   // a text the refusal must hold
    const char* message2;  // another, or empty
};

// A name without a suffix selects both directions: seq1m-q8t1 is 0x01 for read plus 0x02 for
// write, giving 0x03. Items are combined with OR, so naming 0x40 twice still gives 0x40. Numbers
// need the 0x prefix, and the hint reads a bare number as decimal even with a leading zero: 017 is
// seventeen, 0x11, not octal fifteen.
const selection_case CASES[] = {
    {"all", 0xff, "", ""},
    {"seq1m-q8t1", 0x03, "", ""},
    {"SEQ1M-Q8T1:Read", 0x01, "", ""},
    {"seq1m-q1t1:write", 0x08, "", ""},
    {" rnd4k-q1t1:read , 0x40", 0x40, "", ""},
    {"0x01,0X80", 0x81, "", ""},
    {"0xff", 0xff, "", ""},
    {"FoO", 0, "unknown test 'FoO'", "choose from seq1m-q8t1, "},
    {"SEQ1M-Q8T1:Both", 0, "unknown test 'SEQ1M-Q8T1:Both'", ""},
    {"seq1m-q8t1:", 0, "unknown test 'seq1m-q8t1:'", ""},
    {"rnd4k-q32t1,,all", 0, "empty test name", ""},
    {"", 0, "empty test name", ""},
    {"0", 0, "'0' is not a mask: write a mask in hexadecimal with 0x, from 0x01 to 0xff", ""},
    {"0x00", 0, "mask '0x00' is outside the allowed range 0x01 to 0xff", ""},
    {"0x100", 0, "mask '0x100' is outside the allowed range 0x01 to 0xff", ""},
    {"0xffffffffffffffffffff", 0, "outside the allowed range 0x01 to 0xff", ""},
    {"256", 0, "'256' is not a mask: write a mask in hexadecimal with 0x, from 0x01 to 0xff", ""},
    {"11", 0, "'11' is not a mask", "(the decimal 11 is 0x0b)"},
    {"0x11,017", 0, "'017' is not a mask", "(the decimal 017 is 0x11)"},
    {"0xZZ", 0, "'0xZZ' is not a mask number", ""},
    {"0x", 0, "'0x' is not a mask number", ""},
    {"9abc", 0, "'9abc' is not a mask number", ""},
};

TEST(TestSelection, EachSpellingSelectsItsTestsOrIsRefusedWithItsReason) {
    for (const selection_case& c : CASES) {
        SCOPED_TRACE(std::string("-t '") + c.list + "'");
        int mask = 0;
        host_status got = test_selection_parse(c.list, mask);
        // This is checked for refusals too: in "0x11,017" the first item is valid, yet the mask
        // must be 0, so a bad item leaves no partial selection.
        EXPECT_EQ(mask, c.mask);
        if (c.mask != 0) {
            EXPECT_EQ(got.error, "");
            continue;
        }
        EXPECT_NE(got.error.find(c.message), std::string::npos) << got.error;
        // Searching for an empty text succeeds at position 0, so rows without a second message
        // pass here.
        EXPECT_NE(got.error.find(c.message2), std::string::npos) << got.error;
    }
}

}  // namespace
