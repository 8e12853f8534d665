// Small text helpers shared by the renderers.
#ifndef KVDISKBENCH_RENDER_TEXT_H
#define KVDISKBENCH_RENDER_TEXT_H

#include <cstdio>
#include <string>

// A number with a fixed count of decimals and a point, whatever the locale's separator.
inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',') *c = '.';
    return text;
}

// Text for XML and HTML content and attribute values. Control bytes other than tab and newline
// are not allowed in XML at all and are dropped.
inline std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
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

#endif
