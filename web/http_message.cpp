/*
 * Turns a raw request target into decoded path segments, a rejoined path and a query map, and
 * answers questions about headers. http_split_target does the main work: it cuts at the separators
 * first and decodes each piece afterwards, so an escaped separator can't create a new piece. Paths
 * are decoded strictly and any doubtful segment fails the whole request, while queries are decoded
 * leniently and never fail. The header lookups compare names exactly, so they rely on names
 * already stored in lower case.
 */
#include "http_message.h"

#include "text.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query's key or value; a malformed escape stays as it was written.
std::string query_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text: in "%41" the last index is 2, below the size of 3,
        // while "%4" falls through and is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c == '+' ? ' ' : c;
    }
    return out;
}

// One segment of a path, decoded; refused rather than guessed at, since a server that reads a
// spelling one way in one place and another way elsewhere can be led past its own checks.
host_status path_segment_decode(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A cut-off escape gets -1 for both digits and so fails the same test as a bad digit.
            bool whole = i + 2 < text.size();
            int high = whole ? hex_value(text[i + 1]) : -1;
            int low = whole ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return status_failed("the request's path has a malformed escape");
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so "%2F" is refused just as a raw backslash is. Decoding happens
        // once: "%252F" becomes the text "%2F" and passes.
        if (c == '/' || c == '\\' || c == '\0')
            return status_failed(
                "the request's path has a slash, backslash or NUL inside a segment");
        out += c;
    }
    if (out.empty()) return status_failed("the request's path has an empty segment");
    if (out == "." || out == "..") return status_failed("the request's path has a dot segment");
    return status_ok();
}

}  // namespace

std::string http_header(const http_request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    // An absent header and an empty one look alike here; http_header_count tells them apart.
    return std::string();
}

size_t http_header_count(const http_request& request, std::string_view name) {
    size_t count = 0;
    for (const auto& header : request.headers) count += header.first == name;
    return count;
}

// On failure, segments may hold the pieces decoded so far, while path and query keep their earlier
// values.
host_status http_split_target(http_request& request) {
    std::string_view target = request.target;
    if (target.empty() || target.front() != '/')
        return status_failed("the request target is not a path");
    size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    request.segments.clear();
    // Every "/" but the root's separates two segments, neither of them empty.
    for (std::string_view rest = path.substr(1); path != "/";) {
        size_t slash = rest.find('/');
        std::string segment;
        // A trailing slash leaves an empty rest, so "/a/" is refused here on its second pass.
        host_status decoded = path_segment_decode(rest.substr(0, slash), segment);
        if (!decoded.ok()) return decoded;
        request.segments.push_back(std::move(segment));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string joined;
    for (const std::string& segment : request.segments) joined += "/" + segment;
    request.path = joined.empty() ? std::string(1, '/') : std::move(joined);
    request.query.clear();
    if (question == std::string_view::npos) return status_ok();
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // Only the first "=" divides, so "a=1=2" gives the value "1=2"; a key without one gets an
        // empty value.
        size_t equals = pair.find('=');
        std::string key = query_decode(pair.substr(0, equals));
        std::string value = equals == std::string_view::npos
                                ? std::string()
                                : query_decode(pair.substr(equals + 1));
        // Assignment lets a later duplicate win; the empty pair in "a=1&&b=2" is dropped.
        if (!key.empty()) request.query[key] = value;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return status_ok();
}

bool http_media_type_is(std::string_view content_type, std::string_view type) {
    std::string_view media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    // Only the header's side is lowered, so "Text/HTML ; charset=utf-8" matches "text/html", but a
    // type passed with capitals never matches.
    return lower(media) == type;
}
