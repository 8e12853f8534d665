// Ranges are the library's (and the command line's). The directory is checked as the command line
// checks it, since the library would only report a bad one as a failed preparation.
#include "settings_request.h"

#include <set>

#include "json_bounded.h"
#include "preflight.h"
#include "setting_limits.h"

host_status settings_body_parse(std::string_view text, nlohmann::json& out) {
    // The keys of each object that is open at this point of the text, innermost last.
    std::vector<std::set<std::string>> open;
    std::string repeated;
    bool twice = false;
    bool too_deep = false;
    auto each_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using event_t = nlohmann::json::parse_event_t;
        // A value tree is freed by recursion on a worker thread's stack: a body of brackets is
        // dropped as it is read, never built.
        if (depth >= JSON_DEPTH_LIMIT) {
            too_deep = true;
            return false;
        }
        if (event == event_t::object_start) open.emplace_back();
        if (event == event_t::object_end) open.pop_back();
        if (event == event_t::key && !twice &&
            !open.back().insert(parsed.get<std::string>()).second) {
            repeated = parsed.get<std::string>();
            twice = true;
        }
        return true;
    };
    out = nlohmann::json::parse(text, each_event, false);
    if (too_deep)
        return status_failed("the body nests deeper than " + std::to_string(JSON_DEPTH_LIMIT) +
                             " levels");
    if (out.is_discarded()) return status_failed("the body is not valid JSON");
    if (twice)
        return status_failed("the key '" + repeated + "' appears more than once in one object");
    return status_ok();
}

std::vector<settings_refusal> run_settings_read(const nlohmann::json& body, run_settings& out) {
    std::vector<settings_refusal> refusals;
    if (!body.is_object()) return {{"", "the settings must be a JSON object"}};
    auto dir = body.find("dir");
    if (dir == body.end() || !dir->is_string())
        refusals.push_back({"dir", "the directory must be given as text"});
    else {
        out.dir = dir->get<std::string>();
        host_status text = directory_text_check(out.dir);
        if (!text.ok()) refusals.push_back({"dir", text.error});
    }
    for (const setting_field& field : NUMBER_FIELDS) {
        auto value = body.find(field.key);
        if (value == body.end()) continue;
        if (!value->is_number_integer()) {
            refusals.push_back({field.key, "not a whole number; the allowed range is " +
                                               setting_range_text(field)});
            continue;
        }
        // Read as sent: a number beyond the signed range would otherwise be named as negative.
        bool too_big =
            value->is_number_unsigned() && value->get<unsigned long long>() > unsigned(field.high);
        long long number = too_big ? 0 : value->get<long long>();
        if (too_big || number < field.low || number > field.high) {
            refusals.push_back({field.key, value->dump() + " is outside the allowed range " +
                                               setting_range_text(field)});
            continue;
        }
        out.*field.target = static_cast<int>(number);
    }
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = it.key() == "dir";
        for (const setting_field& field : NUMBER_FIELDS) known = known || it.key() == field.key;
        if (!known) refusals.push_back({it.key(), "unknown setting"});
    }
    return refusals;
}

std::vector<settings_refusal> settings_check_directory(run_settings& settings) {
    preflight_result checked = preflight_check(settings.dir, settings.size_mib);
    if (checked.refused) return {{"dir", checked.message}};
    // The library is given the absolute path: the server's working directory means nothing to
    // the person at the page.
    settings.dir = checked.full_dir;
    return {};
}

nlohmann::json run_settings_json(const run_settings& settings) {
    nlohmann::json out = {{"dir", settings.dir}};
    for (const setting_field& field : NUMBER_FIELDS) out[field.key] = settings.*field.target;
    return out;
}
