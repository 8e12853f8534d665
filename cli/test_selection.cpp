// Turns the -t list into the library's test mask; each item adds its tests to the mask.
#include "test_selection.h"

#include <cctype>
#include <charconv>

#include "kelvoran/diskbench.h"

namespace {

struct pair_name {
    std::string_view name;
    int read_bit;
};

constexpr pair_name PAIR_NAMES[] = {
    {"seq1m-q8t1", DISKBENCH_SEQ1M_Q8T1_READ},
    {"seq1m-q1t1", DISKBENCH_SEQ1M_Q1T1_READ},
    {"rnd4k-q32t1", DISKBENCH_RND4K_Q32T1_READ},
    {"rnd4k-q1t1", DISKBENCH_RND4K_Q1T1_READ},
};

constexpr int ALL_TESTS = 0xFF;

// A mask number in decimal or with a 0x prefix in hexadecimal; -1 when the text is not one.
int parse_mask_number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return -1;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (end != text.data() + text.size()) return -1;
    if (ec == std::errc::result_out_of_range || value > ALL_TESTS) return ALL_TESTS + 1;
    return static_cast<int>(value);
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
    for (const pair_name& known : PAIR_NAMES) {
        if (pair != known.name) continue;
        int write_bit = known.read_bit << 1;
        if (direction.empty() && pair.size() == item.size()) return known.read_bit | write_bit;
        if (direction == "read") return known.read_bit;
        if (direction == "write") return write_bit;
        return 0;
    }
    return 0;
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

test_selection refused(std::string why) {
    return test_selection{0, std::move(why)};
}

}  // namespace

test_selection test_selection_parse(std::string_view list) {
    const std::string choices =
        "seq1m-q8t1, seq1m-q1t1, rnd4k-q32t1, rnd4k-q1t1 (each alone, :read or :write), all, "
        "or a mask 0x01 to 0xff";
    int mask = 0;
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string item = lower_case(list.substr(start, comma - start));
        if (item.empty()) return refused("empty test name; choose from " + choices);
        int bits = 0;
        if (std::isdigit(static_cast<unsigned char>(item[0]))) {
            bits = parse_mask_number(item);
            if (bits < 0)
                return refused("'" + item + "' is not a mask number; choose from " + choices);
            if (bits < 1 || bits > ALL_TESTS)
                return refused("mask " + item + " is outside the allowed range 0x01 to 0xff");
        } else {
            bits = item_mask(item);
            if (bits == 0) return refused("unknown test '" + item + "'; choose from " + choices);
        }
        mask |= bits;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return test_selection{mask, std::string()};
}
