// The round manifest read as hostile input: every value one that the controller writes.
#include "round_manifest.h"

#include <nlohmann/json.hpp>
#include <set>

#include "json_bounded.h"
#include "run_record.h"
#include "text.h"

namespace {

using json = nlohmann::json;

// A name from DNS or an inventory is far shorter; a reason is one line of a message.
constexpr size_t LONGEST_NAME = 255;
// In bytes. The refusal in host_from spells the number out, so both have to change together, as do
// LONGEST_NAME and its message.
constexpr size_t LONGEST_WHY = 2000;

// host_from's refusal lists the same four words in its text; a new state needs both.
constexpr const char* STATES[] = {"measured", "unreachable", "refused", "failed"};

// A value as JSON for an error message, cut to 37 bytes and three dots when it is longer than 40.
// The replace handler matters: by default dump throws on a string that is not UTF-8.
std::string shown(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

// C1 controls take two bytes in UTF-8, U+0085 being C2 85. The lead byte has to be checked too,
// because 80 to 9F also occur as second bytes of ordinary letters, such as C3 80 for U+00C0.
bool has_control(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    // C1 controls as UTF-8: U+0080 to U+009F.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xc2 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    return false;
}

// The text at key, or a refusal in why.
bool text_at(const json& object, const char* key, const std::string& field, std::string& out,
             std::string& why) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        why = field + ": " +
              (it == object.end() ? std::string("missing") : shown(*it) + " is not text");
        return false;
    }
    out = it->get<std::string>();
    if (!utf8_valid(out)) {
        why = field + ": is not UTF-8 text";
        return false;
    }
    return true;
}

// Fills out field by field, so after a failure it may be partly set; manifest_from passes a fresh
// host and drops it then. place, such as "hosts[3]", leads each message so that the entry can be
// found.
host_status host_from(const json& j, const std::string& place, round_host& out) {
    std::string why;
    if (!j.is_object()) return status_failed(place + ": " + shown(j) + " is not an object");
    if (!text_at(j, "name", place + ".name", out.name, why)) return status_failed(why);
    if (out.name.empty() || out.name.size() > LONGEST_NAME || has_control(out.name))
        return status_failed(place + ".name: " + shown(json(out.name)) +
                             " is not 1 to 255 bytes without control characters");
    if (!text_at(j, "state", place + ".state", out.state, why)) return status_failed(why);
    if (!round_state_valid(out.state))
        return status_failed(place + ".state: " + shown(json(out.state)) +
                             " is not measured, unreachable, refused or failed");
    // The reason is optional: missing or null leaves it empty, any other value must be text.
    // contains has to come first, since operator[] on a const object requires the key to exist.
    if (j.contains("why") && !j["why"].is_null() &&
        !text_at(j, "why", place + ".why", out.why, why))
        return status_failed(why);
    // Looser than the check on names: line breaks and other control characters pass here, only NUL
    // is refused. Code that shows the reason has to deal with them.
    if (out.why.size() > LONGEST_WHY || out.why.find('\0') != std::string::npos)
        return status_failed(place + ".why: longer than 2000 bytes or holds a NUL character");
    return status_ok();
}

host_status manifest_from(const json& j, round_manifest& out) {
    std::string why, kind;
    if (!text_at(j, "kind", "kind", kind, why)) return status_failed(why);
    if (kind != "kvdiskbench-round")
        return status_failed("kind: " + shown(json(kind)) + " is not \"kvdiskbench-round\"");
    // Filled on the side and moved to out only at the end, so a refused manifest leaves the
    // caller's object as it was.
    round_manifest m;
    if (!text_at(j, "round", "round", m.round, why)) return status_failed(why);
    if (!round_id_valid(m.round))
        return status_failed("round: " + shown(json(m.round)) +
                             " is not 1 to 64 of A-Z a-z 0-9 . _ : -");
    if (!text_at(j, "started_utc", "started_utc", m.started_utc, why)) return status_failed(why);
    if (!utc_text_valid(m.started_utc))
        return status_failed("started_utc: " + shown(json(m.started_utc)) +
                             " is not a moment as YYYY-MM-DDTHH:MM:SSZ");
    auto hosts = j.find("hosts");
    if (hosts == j.end() || !hosts->is_array())
        return status_failed("hosts: missing or not an array");
    // Checked before the loop, so an oversized list is refused without reading its hosts.
    if (hosts->size() > ROUND_MOST_HOSTS)
        return status_failed("hosts: " + std::to_string(hosts->size()) + " hosts, more than " +
                             std::to_string(ROUND_MOST_HOSTS));
    std::set<std::string> names;
    for (size_t i = 0; i < hosts->size(); ++i) {
        std::string place = "hosts[" + std::to_string(i) + "]";
        round_host h;
        host_status read = host_from((*hosts)[i], place, h);
        if (!read.ok()) return read;
        // insert reports false in second when the name is already in the set. Names are compared
        // byte for byte, so "db1" and "DB1" are two hosts.
        if (!names.insert(h.name).second)
            return status_failed(place + ".name: " + shown(json(h.name)) + " is listed twice");
        m.hosts.push_back(std::move(h));
    }
    out = std::move(m);
    return status_ok();
}

}  // namespace

bool round_state_valid(const std::string& state) {
    for (const char* s : STATES)
        if (state == s) return true;
    return false;
}

host_status round_manifest_from_json(const std::string& text, round_manifest& out) {
    json j;
    // A manifest nests three levels: itself, its hosts, one host.
    host_status parsed = json_parse_bounded(text, j, 8);
    // Text that does not parse and JSON that is not an object, such as an array, get the same
    // message; any other error from the parser is passed on in its own words.
    if (!parsed.ok() || !j.is_object())
        return status_failed(parsed.ok() || parsed.error == "not JSON text"
                                 ? "not JSON text of a round manifest"
                                 : parsed.error);
    // Turns an exception of the JSON library into a failed status, so callers have one way of
    // failing to handle.
    try {
        return manifest_from(j, out);
    } catch (const json::exception& e) {
        return status_failed(std::string("not a round manifest: ") + e.what());
    }
}
