// What a printed or opened link carries instead of the token: a code that is traded for the token
// once, so that a link left in a browser's history, a terminal or a process list opens nothing.
#ifndef KVDISKBENCH_ONE_TIME_CODE_H
#define KVDISKBENCH_ONE_TIME_CODE_H

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

// Codes not yet traded; past this many the oldest stops working, so that the set stays small
// however many links are asked for.
inline constexpr size_t OPEN_CODES_MAX = 16;
// Traded codes remembered, so that a second try says that its link was used rather than unknown.
inline constexpr size_t SPENT_CODES_MAX = 64;

struct one_time_codes {
    std::mutex lock;
    std::deque<std::string> open;   // oldest first
    std::deque<std::string> spent;  // oldest first
};

enum class code_trade { accepted, used, unknown };

// A new code of the same strength as the token; empty when the system's generator failed.
std::string one_time_code_issue(one_time_codes& codes);

// Accepts an open code once; every stored code is compared, in constant time, whatever matches.
code_trade one_time_code_trade(one_time_codes& codes, std::string_view offered);

#endif
