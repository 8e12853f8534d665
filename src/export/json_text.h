// Text for the reports: JSON string escaping and bounded formatting that ignores the process
// locale.
#ifndef KELVORAN_DISKBENCH_JSON_TEXT_H
#define KELVORAN_DISKBENCH_JSON_TEXT_H

#include <cstddef>
#include <cstdint>

// Copies src into dst (cap >= 3 bytes) with '"' and '\' escaped and control
// bytes 0x01..0x1F dropped. Stops before a byte that would leave no room, so
// no escape pair is ever split; dst is always NUL-terminated.
void json_escape(const char* src, char* dst, uint64_t cap);

// One bounded formatting into buf, with snprintf's rules: what does not fit in
// cap is cut, the text stays NUL-terminated (cap > 0), and len counts the
// whole text as if nothing had been cut.
struct text_out {
    char* buf;
    size_t cap;
    size_t len;
};

text_out text_begin(char* buf, size_t cap);
// A formatting at offset `at` of a buffer of cap bytes; nothing is written once at >= cap.
text_out text_at(char* buf, size_t cap, size_t at);
void text_put(text_out& out, const char* s);                     // "%s"
void text_put_int(text_out& out, int32_t v);                     // "%d"
void text_put_fixed(text_out& out, double v, int32_t decimals);  // "%.1f" / "%.2f" in the C locale

#endif
