// JSON text parsed only when its nesting stays within a bound. The parser itself keeps its own
// stack, but a value tree is dumped, compared and walked by recursion: a few kilobytes of nested
// brackets from another host would end the process on the first such call.
#ifndef KVDISKBENCH_JSON_BOUNDED_H
#define KVDISKBENCH_JSON_BOUNDED_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host_status.h"

// A run record nests five levels deep (the record, its volume, the devices, one device, its
// parents; a pass, its rows, one row); a library report three. The bound leaves room for keys that
// later versions add.
constexpr int JSON_DEPTH_LIMIT = 32;

namespace json_bounded_detail {

// Builds the value as the parser reads it, and stops the parser at the first level too many: one
// reading of the text, as a record from another host is read on every import.
template <typename Json>
struct bounded_builder {
    nlohmann::detail::json_sax_dom_parser<Json> dom;
    int limit;
    int depth = 0;
    bool too_deep = false;

    bounded_builder(Json& out, int depth_limit) : dom(out, false), limit(depth_limit) {}

    bool enter() {
        if (++depth <= limit) return true;
        too_deep = true;
        return false;
    }
    bool null() { return dom.null(); }
    bool boolean(bool v) { return dom.boolean(v); }
    bool number_integer(typename Json::number_integer_t v) { return dom.number_integer(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return dom.number_unsigned(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t& s) {
        return dom.number_float(v, s);
    }
    bool string(typename Json::string_t& v) { return dom.string(v); }
    bool binary(typename Json::binary_t& v) { return dom.binary(v); }
    bool start_object(std::size_t n) { return enter() && dom.start_object(n); }
    bool key(typename Json::string_t& v) { return dom.key(v); }
    bool end_object() { return --depth, dom.end_object(); }
    bool start_array(std::size_t n) { return enter() && dom.start_array(n); }
    bool end_array() { return --depth, dom.end_array(); }
    bool parse_error(std::size_t at, const std::string& token,
                     const nlohmann::detail::exception& e) {
        return dom.parse_error(at, token, e);
    }
};

}  // namespace json_bounded_detail

// Parses text into out. Fails, with out left discarded, when the text is not JSON or nests deeper
// than depth_limit; nothing throws.
template <typename Json>
host_status json_parse_bounded(std::string_view text, Json& out,
                               int depth_limit = JSON_DEPTH_LIMIT) {
    Json built;
    json_bounded_detail::bounded_builder<Json> builder(built, depth_limit);
    bool well_formed = Json::sax_parse(text, &builder) && !builder.dom.is_errored();
    out = Json(nlohmann::detail::value_t::discarded);
    if (builder.too_deep)
        return status_failed("nested deeper than " + std::to_string(depth_limit) + " levels");
    if (!well_formed) return status_failed("not JSON text");
    out = std::move(built);
    return status_ok();
}

#endif
