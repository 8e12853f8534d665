// The two small sets of codes, behind one lock: the routes' workers and the terminal both use them.
#include "one_time_code.h"

#include "access_token.h"

namespace {

// The position of the code that matches, or the set's size; no comparison is skipped.
size_t find_code(const std::deque<std::string>& set, std::string_view offered) {
    size_t found = set.size();
    for (size_t i = 0; i < set.size(); ++i)
        if (access_token_matches(set[i], offered)) found = i;
    return found;
}

}  // namespace

std::string one_time_code_issue(one_time_codes& codes) {
    std::string code = access_token_new();
    if (code.empty()) return code;
    std::lock_guard<std::mutex> hold(codes.lock);
    if (codes.open.size() >= OPEN_CODES_MAX) codes.open.pop_front();
    codes.open.push_back(code);
    return code;
}

code_trade one_time_code_trade(one_time_codes& codes, std::string_view offered) {
    std::lock_guard<std::mutex> hold(codes.lock);
    size_t open = find_code(codes.open, offered);
    size_t spent = find_code(codes.spent, offered);
    if (open < codes.open.size()) {
        codes.open.erase(codes.open.begin() + static_cast<std::ptrdiff_t>(open));
        if (codes.spent.size() >= SPENT_CODES_MAX) codes.spent.pop_front();
        codes.spent.emplace_back(offered);
        return code_trade::accepted;
    }
    return spent < codes.spent.size() ? code_trade::used : code_trade::unknown;
}
