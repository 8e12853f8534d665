// Only what the page shows; the full record stays one export away (JSON through the renderer).
#include "history_json.h"

namespace {

// Sets one bit per test in the summary, whether measured or not: tests 0 and 3 give 1 | 8 = 9. A
// test index therefore has to stay below the width of int.
int entry_mask(const history_entry& entry) {
    int mask = 0;
    for (const test_summary& s : entry.summary) mask |= 1 << s.test;
    return mask;
}

// Each chosen test's best MB/s, 0 for one that no pass measured.
nlohmann::json best_figures_json(const std::vector<test_summary>& summary) {
    // Made an array up front, because a default json value is null and would stay null for an
    // empty summary. The measured flag tells a test without a figure from one whose figure is 0.
    nlohmann::json out = nlohmann::json::array();
    for (const test_summary& s : summary)
        out.push_back({{"test_index", s.test}, {"measured", s.measured}, {"mbps", s.mbps.best}});
    return out;
}

}  // namespace

nlohmann::json record_volume_json(const run_record& record) {
    const volume_info& v = record.volume;
    // Prefers the resolved directory and falls back to the one in the settings when the record
    // holds no resolved path.
    return {{"dir", v.dir_resolved.empty() ? record.settings.dir : v.dir_resolved},
            {"mount_point", v.mount_point},
            {"device", volume_device_text(v)},
            {"fs_type", v.fs_type},
            {"total_bytes", v.total_bytes},
            {"free_bytes", v.free_bytes}};
}

nlohmann::json record_warnings_json(const run_record& record) {
    nlohmann::json out = nlohmann::json::array();
    for (const run_warning& w : record.warnings)
        out.push_back({{"code", w.code}, {"text", w.text}});
    return out;
}

// One row of the history list. A label, when set, takes the place of the host name, and the
// resolved directory that of the one asked for. The size is passed on unconverted: size_mb holds
// the MiB count.
nlohmann::json history_entry_json(const history_entry& entry) {
    return {{"id", entry.id},
            {"host", entry.label.empty() ? entry.host : entry.label},
            {"started", entry.started_utc},
            {"device", entry.device},
            {"fs_type", entry.fs_type},
            {"dir", entry.dir_resolved.empty() ? entry.dir : entry.dir_resolved},
            {"size_mb", entry.size_mib},
            {"passes", entry.passes},
            {"outcome", run_outcome_name(entry.outcome)},
            {"test_mask", entry_mask(entry)},
            {"best", best_figures_json(entry.summary)}};
}

nlohmann::json run_record_page_json(const run_record& record) {
    nlohmann::json summary = nlohmann::json::array();
    for (const test_summary& s : record.summary)
        summary.push_back({{"test_index", s.test},
                           {"label", TEST_CATALOGUE[s.test].label},
                           {"measured", s.measured},
                           {"mbps", s.mbps.best},
                           {"iops", s.iops.best},
                           {"lat_us", s.lat_us.best},
                           {"mbps_median", s.mbps.median},
                           {"mbps_min", s.mbps.min},
                           {"mbps_max", s.mbps.max}});
    return {{"id", record.id},
            {"started", record.started_utc},
            {"device", volume_device_text(record.volume)},
            {"fs_type", record.volume.fs_type},
            {"dir", record.settings.dir},
            {"volume", record_volume_json(record)},
            {"size_mb", record.settings.size_mib},
            {"duration_s", record.settings.duration_s},
            {"passes", record.settings.passes},
            {"settings_text", record_settings_text(record)},
            {"outcome", run_outcome_name(record.outcome)},
            {"error", record.error},
            {"memory_backed", run_record_measures_memory(record)},
            {"warnings", record_warnings_json(record)},
            {"steady_text",
             record.settings.until_steady > 0 ? steady_lines_text(record) : std::string()},
            {"summary", summary}};
}

// The order of the arguments matters to the reader: a's figures go out as a_mbps and b's as
// b_mbps, and the ids and start times under "a" and "b" say which run is which.
nlohmann::json compare_json(const run_record& a, const run_record& b) {
    nlohmann::json rows = nlohmann::json::array();
    for (const compare_row& r : compare_records(a, b))
        rows.push_back({{"test_index", r.test},
                        {"label", TEST_CATALOGUE[r.test].label},
                        {"both", r.both},
                        {"figure", r.median ? "median" : "best"},
                        {"a_mbps", r.a_mbps},
                        {"b_mbps", r.b_mbps},
                        {"change_pct", r.change_pct},
                        {"spread_known", r.spread_known},
                        {"beyond_spread", r.beyond_spread}});
    return {{"a", {{"id", a.id}, {"started", a.started_utc}}},
            {"b", {{"id", b.id}, {"started", b.started_utc}}},
            {"rows", rows},
            {"differences", compare_differences(a, b)}};
}

// Built from the renderer's own table, so a format added there reaches the page without a change
// here. The fleet flag lets the page offer only formats that the fleet report takes; fleet_answer
// turns the others down with a 400.
nlohmann::json export_formats_json() {
    nlohmann::json formats = nlohmann::json::array();
    for (const render_format_facts& f : render_formats())
        formats.push_back({{"name", f.name},
                           {"title", f.title},
                           {"extension", f.extension},
                           {"media_type", f.media_type},
                           {"fleet", f.fleet}});
    return {{"formats", formats}};
}
