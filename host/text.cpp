/*
 * Turns numbers and raw bytes into text for reports and terminals. utf8_length_at is the shared
 * decoder: the UTF-8 functions walk a text by the length it returns, and 0 means that no
 * well-formed sequence starts there. The escaping functions then move on by one byte, while
 * utf8_repaired hands the whole text to the JSON library. csv_terminal_text cuts out rows and
 * passes each through terminal_text. Nothing keeps state between calls.
 */
#include "text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

// The pattern must take exactly one double. The result is cut at 63 characters, and a comma in the
// pattern itself becomes a point too.
std::string number(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',') *c = '.';
    return text;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',') *c = '.';
    return text;
}

std::string size_text(uint64_t bytes) {
    if (bytes == 0) return "-";
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 bytes divide once and give "1.5 KiB". The stop at PiB keeps the index inside the table,
    // so the largest count reads "16384.0 PiB".
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    return fixed(value, unit == 0 ? 0 : 1) + " " + units[unit];
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

size_t utf8_length_at(std::string_view text, size_t i) {
    // Past the end a byte reads as 0, which no continuation test accepts, so a cut-off sequence
    // yields 0. The index i itself must lie inside the text: at the end the result would be 1.
    auto byte = [&](size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    unsigned lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0) return 0;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    // ED A0 80 would be the surrogate U+D800: A0 is above 9F, so the result is 0.
    unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

std::string utf8_repaired(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_length_at(text, i);
        if (length == 0) {
            using nlohmann::json;
            // The replacement happens while dumping; parsing then undoes the quotes and escapes
            // that the dump added. Valid text never gets here and is returned unchanged.
            return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
                .get<std::string>();
        }
        i += length;
    }
    return text;
}

bool utf8_valid(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_length_at(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

namespace {

void append_hex_escape(std::string& out, unsigned value) {
    static const char HEX[] = "0123456789ABCDEF";
    out += "\\x";
    out += HEX[(value >> 4) & 15];
    out += HEX[value & 15];
}

}  // namespace

std::string utf8_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_length_at(text, i);
        if (length == 0) {
            // Only this byte is given up, so the next one may start a sequence: E2 82 41 becomes
            // \xE2\x82A.
            append_hex_escape(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = utf8_length_at(text, i);
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            append_hex_escape(out, lead);
            ++i;
            continue;
        }
        // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
        auto second = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0u;
        // For these characters the second byte equals the code point, so C2 9B is written as the
        // single escape \x9B and both bytes are passed over.
        if (lead == 0xC2 && second <= 0x9F)
            append_hex_escape(out, second);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string csv_terminal_text(std::string_view csv) {
    std::string out;
    out.reserve(csv.size());
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] == '"') quoted = !quoted;  // a doubled quote toggles twice
        // A line break inside quotes stays in the row, where terminal_text turns it into \x0A
        // instead of starting a new line.
        if (csv[i] != '\n' || quoted) continue;
        out += terminal_text(csv.substr(start, i - start));
        out += '\n';
        start = i + 1;
    }
    // Holds a last row without a line end. After a final newline start equals the size, for which
    // substr gives an empty view rather than throwing.
    return out + terminal_text(csv.substr(start));
}
