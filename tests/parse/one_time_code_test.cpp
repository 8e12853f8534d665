// The links' one-time codes: each is traded once, a used one is told from an unknown one, and the
// set stays bounded however many are asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "one_time_code.h"

namespace {

TEST(OneTimeCode, IsTradedOnceAndThenNamedAsUsed) {
    one_time_codes codes;
    std::string first = one_time_code_issue(codes);
    std::string second = one_time_code_issue(codes);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
    EXPECT_EQ(one_time_code_trade(codes, first), code_trade::accepted);
    EXPECT_EQ(one_time_code_trade(codes, first), code_trade::used);
    EXPECT_EQ(one_time_code_trade(codes, second), code_trade::accepted);
    for (const std::string& other :
         {std::string(), first.substr(1), std::string(64, '0'), first + "0"})
        EXPECT_EQ(one_time_code_trade(codes, other), code_trade::unknown) << other;
}

TEST(OneTimeCode, TheOldestOpenCodeLapsesWhenTheSetIsFull) {
    one_time_codes codes;
    std::vector<std::string> issued;
    for (size_t i = 0; i < OPEN_CODES_MAX + 1; ++i) issued.push_back(one_time_code_issue(codes));
    EXPECT_EQ(codes.open.size(), OPEN_CODES_MAX);
    EXPECT_EQ(one_time_code_trade(codes, issued.front()), code_trade::unknown);
    EXPECT_EQ(one_time_code_trade(codes, issued.back()), code_trade::accepted);
    // The spent ones are bounded too, oldest forgotten first.
    for (size_t i = 0; i < SPENT_CODES_MAX; ++i)
        EXPECT_EQ(one_time_code_trade(codes, one_time_code_issue(codes)), code_trade::accepted);
    EXPECT_EQ(codes.spent.size(), SPENT_CODES_MAX);
    EXPECT_EQ(one_time_code_trade(codes, issued.back()), code_trade::unknown);
}

}  // namespace
