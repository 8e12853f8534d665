/*
 * Turns a JSON value into text even when its strings are not UTF-8, which dump would throw on. A
 * first walk checks every string and object key; only if one fails does a second walk build an
 * escaped copy to write instead.
 */
#include "page_json.h"

#include "text.h"

namespace {

bool all_valid(const nlohmann::json& value) {
    if (value.is_string()) return utf8_valid(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!utf8_valid(it.key()) || !all_valid(it.value())) return false;
        return true;
    }
    if (value.is_array()) {
        for (const nlohmann::json& item : value)
            if (!all_valid(item)) return false;
    }
    // Numbers, booleans and null hold no text; an array whose items all passed ends here too.
    return true;
}

nlohmann::json escaped(const nlohmann::json& value) {
    if (value.is_string()) return utf8_escaped(value.get_ref<const std::string&>());
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[utf8_escaped(it.key())] = escaped(it.value());
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& item : value) out.push_back(escaped(item));
        return out;
    }
    // Other kinds carry no bytes to escape and are copied as they are.
    return value;
}

}  // namespace

std::string page_json_text(const nlohmann::json& value) {
    // The copy is made only for the rare value that needs it.
    if (all_valid(value)) return value.dump();
    return escaped(value).dump();
}
