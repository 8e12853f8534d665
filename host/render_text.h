// Small text helpers shared by the renderers.
#ifndef KVDISKBENCH_RENDER_TEXT_H
#define KVDISKBENCH_RENDER_TEXT_H

#include <string>
#include <string_view>

#include "text.h"

// Text for XML and HTML content and attribute values. Control bytes other than tab and newline
// are not allowed in XML at all and are dropped; bytes that are not UTF-8 (a directory name may
// hold any) become U+FFFD, so that the document stays well-formed.
inline std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : utf8_repaired(text)) {
        auto u = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else if (u < 0x20 && c != '\t' && c != '\n')
            continue;
        else
            out += c;
    }
    return out;
}

// A CSV text field, always in quotes, its quotes doubled. A spreadsheet takes a cell that starts
// with =, +, - or @ (or a tab or CR before one) for a formula, which a record's text must never
// be: such a text is led by an apostrophe, which spreadsheets show as nothing but text.
inline std::string csv_field(const std::string& text) {
    std::string out = "\"";
    constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";
    if (!text.empty() && FORMULA_STARTS.find(text[0]) != std::string_view::npos) out += '\'';
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A Markdown table cell that every renderer shows as the text it is: the characters that start
// emphasis, code, links, images, strikethrough and cells are escaped, those of HTML written as
// entities, and the "://" and "www." that would make a bare address a link broken up by an entity
// that reads the same. A line break would end the row and becomes a space; other control
// characters and bytes that are not UTF-8 are shown as \xHH, as on the terminal.
inline std::string md_cell(const std::string& text) {
    std::string spaced = text;
    for (char& c : spaced)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::string safe = terminal_text(spaced);
    std::string out;
    for (size_t i = 0; i < safe.size(); ++i) {
        char c = safe[i];
        if (std::string_view("\\`*_[]!|").find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '~') {
            out += "&#126;";
        } else if (c == ':' && safe.compare(i, 3, "://") == 0) {
            out += "&#58;";
        } else if (c == '.' && i >= 3 && lower(safe.substr(i - 3, 3)) == "www") {
            out += "&#46;";
        } else {
            out += c;
        }
    }
    return out;
}

#endif
