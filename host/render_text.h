// Small text helpers shared by the renderers.
#ifndef KVDISKBENCH_RENDER_TEXT_H
#define KVDISKBENCH_RENDER_TEXT_H

#include <string>

#include "text.h"

// Text for XML and HTML content and attribute values. Control bytes other than tab and newline
// are not allowed in XML at all and are dropped; bytes that are not UTF-8 (a directory name may
// hold any) become U+FFFD, so that the document stays well-formed.
inline std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : utf8_repaired(text)) {
        auto u = static_cast<unsigned char>(c);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&#39;";
        else if (u < 0x20 && c != '\t' && c != '\n') continue;
        else out += c;
    }
    return out;
}

// A CSV field in quotes when it needs them, with its quotes doubled.
inline std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Markdown table cells: a pipe would end the cell, a line break the row.
inline std::string md_cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += "\\|";
        else if (c == '\n' || c == '\r') out += ' ';
        else out += c;
    }
    return out;
}

#endif
