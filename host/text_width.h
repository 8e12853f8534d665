// Padding for aligned terminal text, counted in characters rather than UTF-8 bytes.
#ifndef KVDISKBENCH_TEXT_WIDTH_H
#define KVDISKBENCH_TEXT_WIDTH_H

#include <string>
#include <string_view>

// Characters in a UTF-8 text: every byte that does not continue a sequence.
inline size_t text_width(std::string_view text) {
    size_t width = 0;
    for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

inline std::string pad_right(std::string_view text, size_t width) {
    size_t have = text_width(text);
    return std::string(text) + std::string(have < width ? width - have : 0, ' ');
}

inline std::string pad_left(std::string_view text, size_t width) {
    size_t have = text_width(text);
    return std::string(have < width ? width - have : 0, ' ') + std::string(text);
}

#endif
