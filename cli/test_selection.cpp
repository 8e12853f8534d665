// Turns the -t list into the library's test mask; each item adds its tests to the mask.
#include "test_selection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "test_catalogue.h"
#include "text.h"

namespace {

// "0x01", as masks are written.
std::string mask_text(int mask) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(mask));
    return text;
}

const std::string MASK_RANGE = mask_text(1) + " to " + mask_text(ALL_TESTS);

// A mask number written as 0x followed by hexadecimal digits; -1 when the text is not one, and
// past ALL_TESTS when it is too large.
int parse_mask_number(std::string_view text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return -1;
    text.remove_prefix(2);
    if (!std::isxdigit(static_cast<unsigned char>(text[0]))) return -1;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (end != text.data() + text.size()) return -1;
    if (ec == std::errc::result_out_of_range || value > ALL_TESTS) return ALL_TESTS + 1;
    return static_cast<int>(value);
}

// A bare number could be meant in decimal or in hexadecimal: it is refused with both readings.
bool all_decimal_digits(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

std::string hexadecimal(std::string_view digits) {
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || value > ALL_TESTS) return std::string();
    return mask_text(static_cast<int>(value));
}

// The mask bits of one item, or 0 when the item names nothing.
int item_mask(std::string_view item) {
    if (item == "all") return ALL_TESTS;
    std::string_view pair = item;
    std::string_view direction;
    if (size_t colon = item.find(':'); colon != std::string_view::npos) {
        pair = item.substr(0, colon);
        direction = item.substr(colon + 1);
    }
    int bits = 0;
    for (const test_entry& test : TEST_CATALOGUE) {
        if (pair != test.pair_key) continue;
        bool whole_pair = direction.empty() && pair.size() == item.size();
        if (whole_pair || direction == (test.read ? "read" : "write")) bits |= test.bit;
    }
    return bits;
}

}  // namespace

host_status test_selection_parse(std::string_view list, int& chosen) {
    std::string choices;
    for (const test_entry& test : TEST_CATALOGUE)
        if (test.read) choices += std::string(test.pair_key) + ", ";
    choices.replace(choices.size() - 2, 2,
                    " (each alone, :read or :write), all, or a mask " + MASK_RANGE);
    int mask = 0;
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string_view piece = list.substr(start, comma - start);
        // "a, b" as typed in a shell with quotes: the spaces around a name are not part of it.
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())))
            piece.remove_prefix(1);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
            piece.remove_suffix(1);
        std::string typed(piece);
        std::string item = lower(typed);
        if (item.empty()) return status_failed("empty test name; choose from " + choices);
        int bits = 0;
        if (all_decimal_digits(item)) {
            std::string as_hex = hexadecimal(item);
            std::string reading = as_hex.empty() || as_hex == "0x00"
                                      ? ""
                                      : " (the decimal " + typed + " is " + as_hex + ")";
            return status_failed("'" + typed +
                                 "' is not a mask: write a mask in hexadecimal with 0x, from " +
                                 MASK_RANGE + reading);
        }
        if (std::isdigit(static_cast<unsigned char>(item[0]))) {
            bits = parse_mask_number(item);
            if (bits < 0)
                return status_failed("'" + typed + "' is not a mask number; choose from " +
                                     choices);
            if (bits < 1 || bits > ALL_TESTS)
                return status_failed("mask '" + typed + "' is outside the allowed range " +
                                     MASK_RANGE);
        } else {
            bits = item_mask(item);
            if (bits == 0)
                return status_failed("unknown test '" + typed + "'; choose from " + choices);
        }
        mask |= bits;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    chosen = mask;
    return status_ok();
}

std::string test_selection_help() {
    // A mask and the test it chooses stay on one line: they are joined by NB until the text is
    // wrapped.
    static constexpr char NB = '\x01';
    constexpr size_t HELP_WIDTH = 79;
    auto bound = [](std::string text) {
        std::replace(text.begin(), text.end(), ' ', NB);
        return text;
    };
    std::string pairs;
    for (int r = 0; r < PAIR_COUNT; ++r)
        pairs += (r == 0                ? ""
                  : r + 1 == PAIR_COUNT ? " and "
                                        : ", ") +
                 std::string(TEST_CATALOGUE[2 * r].pair_key);
    const test_entry& first = TEST_CATALOGUE[0];
    const test_entry& last = TEST_CATALOGUE[TEST_COUNT - 1];
    std::string text =
        "Tests: " + pairs +
        " each run a read and a write test; add :read or :write for one of them. 'all' runs "
        "the eight. A mask in hexadecimal chooses tests by bit: " +
        bound(mask_text(first.bit) + " " + first.pair + " read,") + " " +
        bound(mask_text(TEST_CATALOGUE[1].bit) + " its write,") + " ... " +
        bound(mask_text(last.bit) + " " + last.pair + " write.") +
        " Repeated -t options add up like one comma list.";
    std::string lines, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t space = text.find(' ', start);
        std::string word = text.substr(start, space - start);
        if (!line.empty() && line.size() + 1 + word.size() > HELP_WIDTH) {
            lines += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = space == std::string::npos ? text.size() : space + 1;
    }
    lines += line + "\n";
    std::replace(lines.begin(), lines.end(), NB, ' ');
    return lines;
}
