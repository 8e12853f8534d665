#include "http_message.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A malformed escape stays as it was written.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

}  // namespace

std::string http_header(const http_request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return std::string();
}

size_t http_header_count(const http_request& request, std::string_view name) {
    size_t count = 0;
    for (const auto& header : request.headers) count += header.first == name;
    return count;
}

bool http_split_target(http_request& request) {
    std::string_view target = request.target;
    if (target.empty() || target.front() != '/') return false;
    size_t question = target.find('?');
    request.path = percent_decode(target.substr(0, question), false);
    request.query.clear();
    if (question == std::string_view::npos) return true;
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        size_t equals = pair.find('=');
        std::string key = percent_decode(pair.substr(0, equals), true);
        std::string value =
            equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1), true);
        if (!key.empty()) request.query[key] = value;
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return true;
}
