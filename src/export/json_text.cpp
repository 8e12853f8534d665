// JSON string escaping and locale-independent bounded formatting.
#include "json_text.h"

#include <charconv>
#include <cstring>

// Escapes strings for JSON and appends text to fixed buffers. The append functions all go through
// put_bytes, which cuts what does not fit but still adds the full length, so len ends as the size
// the whole text needs.
void json_escape(const char* src, char* dst, uint64_t cap) {
    uint64_t w = 0;
    for (const char* p = src; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (p != src && w + 2 >= cap) break;
        if (c == '"' || c == '\\') {
            dst[w++] = '\\';
            dst[w++] = static_cast<char>(c);
        } else if (c >= 0x20) {
            // Control characters below 0x20 fall through both branches and are dropped.
            dst[w++] = static_cast<char>(c);
        }
    }
    dst[w] = '\0';
}

text_out text_begin(char* buf, size_t cap) {
    if (cap > 0) buf[0] = '\0';
    return {buf, cap, 0};
}

text_out text_at(char* buf, size_t cap, size_t at) {
    // With capacity 0 nothing is written, yet len still counts.
    if (at >= cap) return {buf, 0, 0};
    return text_begin(buf + at, cap - at);
}

namespace {

void put_bytes(text_out& out, const char* s, size_t n) {
    // Testing cap first keeps cap - 1 from wrapping. With cap 8, len 5 and n 4, two bytes are
    // copied, the NUL lands at index 7 and len becomes 9.
    if (out.cap > 0 && out.len < out.cap - 1) {
        size_t room = out.cap - 1 - out.len;
        size_t k = n < room ? n : room;
        std::memcpy(out.buf + out.len, s, k);
        out.buf[out.len + k] = '\0';
    }
    out.len += n;
}

}  // namespace

void text_put(text_out& out, const char* s) {
    put_bytes(out, s, std::strlen(s));
}

void text_put_int(text_out& out, int32_t v) {
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    put_bytes(out, digits, static_cast<size_t>(r.ptr - digits));
}

void text_put_fixed(text_out& out, double v, int32_t decimals) {
    // The largest double has 309 integer digits.
    char digits[400];
    auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return;
    put_bytes(out, digits, static_cast<size_t>(r.ptr - digits));
}
