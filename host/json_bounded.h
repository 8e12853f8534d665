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

// Counts nesting without building anything, and stops the parser at the first level too many.
template <typename Json>
struct depth_counter {
    int limit;
    int depth = 0;
    bool too_deep = false;

    bool enter() {
        if (++depth <= limit) return true;
        too_deep = true;
        return false;
    }
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(typename Json::number_integer_t) { return true; }
    bool number_unsigned(typename Json::number_unsigned_t) { return true; }
    bool number_float(typename Json::number_float_t, const typename Json::string_t&) {
        return true;
    }
    bool string(typename Json::string_t&) { return true; }
    bool binary(typename Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool key(typename Json::string_t&) { return true; }
    bool end_object() { return --depth, true; }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

}  // namespace json_bounded_detail

// Parses text into out. Fails, with out left discarded, when the text is not JSON or nests deeper
// than depth_limit; nothing throws.
template <typename Json>
host_status json_parse_bounded(std::string_view text, Json& out,
                               int depth_limit = JSON_DEPTH_LIMIT) {
    out = Json(nlohmann::detail::value_t::discarded);
    json_bounded_detail::depth_counter<Json> counter{depth_limit};
    bool well_formed = Json::sax_parse(text, &counter);
    if (counter.too_deep)
        return status_failed("nested deeper than " + std::to_string(depth_limit) + " levels");
    if (!well_formed) return status_failed("not JSON text");
    out = Json::parse(text, nullptr, false);
    if (out.is_discarded()) return status_failed("not JSON text");
    return status_ok();
}

#endif
