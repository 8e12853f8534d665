// Paged history and the fleet report for the page, through the same store and renderers as the
// command line.
#include "fleet_api.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "fleet.h"
#include "history_json.h"
#include "openmetrics.h"
#include "render.h"
#include "web_response.h"

namespace {

// The whole text must be digits: "12x" fails because parsing stops before the end, an empty text
// or one too large for int64_t fails in from_chars, and "-5" parses but is refused by the sign
// check. The output may already be changed when this returns false, so callers must give up on it.
bool number(const std::string& text, int64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// A parameter that is missing and one given with no value look the same to the callers, which both
// treat as not asked for.
std::string param(const std::map<std::string, std::string>& query, const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

}  // namespace

http_response history_page_answer(history_store& store,
                                  const std::map<std::string, std::string>& query) {
    history_filter filter;
    // Set before parsing, so it stands when the query names no limit.
    filter.limit = HISTORY_PAGE_DEFAULT;
    std::string offset = param(query, "offset"), limit = param(query, "limit");
    if (!offset.empty() && !number(offset, filter.offset))
        return error_response(400, "offset must be a whole number");
    if (!limit.empty() && (!number(limit, filter.limit) || filter.limit == 0))
        return error_response(400, "limit must be a whole number from 1");
    // Too large a limit is lowered, not refused: limit=1000 reads 500 runs. The answer carries the
    // lowered value, so the page can step its offset by what was really applied.
    if (filter.limit > HISTORY_PAGE_MOST) filter.limit = HISTORY_PAGE_MOST;
    int64_t total = 0;
    std::vector<history_entry> entries;
    // Counts with a fresh filter, so the total covers the whole history and not just this page.
    // The entries are read only if the count succeeded, and either failure takes the same way out
    // below.
    store_result r = history_count(store, history_filter{}, total);
    if (r.ok()) r = history_query(store, filter, entries);
    if (!r.ok()) return error_response(store_status_http(r), r.message);
    nlohmann::json runs = nlohmann::json::array();
    for (const history_entry& e : entries) runs.push_back(history_entry_json(e));
    nlohmann::json body = {
        {"runs", runs}, {"total", total}, {"offset", filter.offset}, {"limit", filter.limit}};
    return json_response(200, body);
}

http_response fleet_answer(history_store& store, const std::map<std::string, std::string>& query) {
    history_filter filter;
    std::string ids = param(query, "ids");
    for (size_t start = 0; !ids.empty() && start <= ids.size();) {
        size_t comma = ids.find(',', start);
        std::string one =
            ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int64_t id = 0;
        if (!number(one, id) || id == 0)
            return error_response(400, "ids must be run ids separated by commas");
        filter.ids.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    filter.name_glob = param(query, "name");
    filter.since_utc = param(query, "since");
    filter.round = param(query, "round");
    if (!filter.round.empty() && !round_id_valid(filter.round))
        return error_response(400, "round must be 1 to 64 of A-Z a-z 0-9 . _ : -");
    render_format format = render_format::json;
    std::string format_name = param(query, "format");
    if (!format_name.empty() && !render_format_from_name(format_name, format))
        return error_response(400, "format must be " + render_format_names());
    if (!render_format_info(format).fleet) return error_response(400, FLEET_HAS_NO_METRICS);
    int64_t width = 0;
    std::string width_text = param(query, "width");
    if (!width_text.empty() && (format != render_format::svg || !number(width_text, width) ||
                                width < FLEET_SVG_LEAST || width > FLEET_SVG_MOST))
        return error_response(400, "width is for the svg format only, " +
                                       std::to_string(FLEET_SVG_LEAST) + " to " +
                                       std::to_string(FLEET_SVG_MOST) + " pixels");
    fleet_report report;
    store_result r = fleet_report_read(store, filter, report);
    if (!r.ok()) return error_response(store_status_http(r), r.message);
    http_response res;
    res.content_type = render_media_type(format);
    res.body = width > 0 ? render_fleet_svg(report, static_cast<int>(width))
                         : render_fleet(report, format);
    // Asked for in a format, it is a download: under the name of that format's files.
    if (!format_name.empty())
        res.headers.emplace_back("Content-Disposition",
                                 std::string("attachment; filename=\"kvdiskbench-fleet.") +
                                     render_extension(format) + "\"");
    return res;
}
