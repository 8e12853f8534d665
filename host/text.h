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

#endif
