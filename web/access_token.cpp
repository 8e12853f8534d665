// Token creation and comparison.
#include "access_token.h"

namespace {

constexpr size_t TOKEN_BYTES = 32;

}  // namespace

std::string access_token_new() {
    unsigned char bytes[TOKEN_BYTES];
    // An empty token is the failure signal, and access_token_matches refuses every offer against
    // it.
    if (!os_random_fill(bytes, sizeof bytes)) return std::string();
    static const char HEX[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first, so the byte 0x3f becomes "3f" and 32 bytes become 64 digits.
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

bool access_token_matches(std::string_view expected, std::string_view offered) {
    if (expected.empty()) return false;
    // Starts at 1 when the lengths differ, so a longer offer that begins with the whole token
    // still fails.
    unsigned difference = expected.size() != offered.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        // Past the end of a short offer a zero stands in, which keeps the loop at the expected
        // length without reading out of bounds.
        unsigned char theirs = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
        difference |= static_cast<unsigned char>(expected[i]) ^ theirs;
    }
    return difference == 0;
}
