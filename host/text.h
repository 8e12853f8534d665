// Text that every host writes the same way: numbers, sizes, case, terminal styles and UTF-8.
#ifndef KVDISKBENCH_TEXT_H
#define KVDISKBENCH_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Terminal styles for a heading.
constexpr const char* BOLD = "\x1b[1m";
constexpr const char* PLAIN = "\x1b[0m";

// One number through a printf pattern ("%.1f MB/s") with a point, whatever the locale's separator.
std::string number(const char* pattern, double value);

// A number with a fixed count of decimals and a point.
std::string fixed(double value, int decimals);

// A size in binary units: "512 B", "1.5 GiB"; "-" for 0, a size that is not known.
std::string size_text(uint64_t bytes);

// ASCII letters in lower case; other bytes as they are.
std::string lower(std::string_view text);

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8_length_at(std::string_view text, size_t i);

// The text with each ill-formed UTF-8 sequence (a directory name may hold any bytes) replaced by
// U+FFFD, as the run record's JSON writes it, so that one name reads the same everywhere.
std::string utf8_repaired(const std::string& text);

// Whether every byte belongs to a well-formed UTF-8 sequence.
bool utf8_valid(std::string_view text);

// Valid UTF-8 as it is, each byte outside a well-formed sequence as the four characters \xHH: for
// showing a name faithfully where a replacement character would hide which bytes it had.
std::string utf8_escaped(std::string_view text);

// A text from a record as a terminal may be handed it: utf8_escaped, and each control character
// (C0, DEL and the C1 range U+0080 to U+009F) as \xHH of its code point as well, so that no name
// can retitle the window, clear the screen, move the cursor or hide a link. Tabs and newlines are
// escaped too: for a field inside a layout, whose own tabs and newlines are not passed through it.
std::string terminal_text(std::string_view text);

// CSV as a terminal may be handed it: each field's text as terminal_text gives it (a line break
// inside a quoted field too), the line ends between rows kept. In a file the CSV stays as written.
std::string csv_terminal_text(std::string_view csv);

#endif
