// The text outputs of a record and the comparison of two.
#include "render.h"

#include "openmetrics.h"
#include "render_text.h"
#include "steady_state.h"
#include "text.h"
#include "text_width.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>

namespace {

// Kind and size always stand; each other detail is added only when the record has it, so an
// unknown one leaves no empty label. With a logical sector of 512 and a physical one of 4096 the
// text reads "sectors 512/4096"; a logical size of 0 counts as unknown and drops the pair.
std::string device_details(const block_device& d) {
    std::string text = d.kind + ", " + size_text(d.size_bytes);
    if (!d.model.empty()) text += ", model " + d.model;
    if (!d.vendor.empty()) text += ", vendor " + d.vendor;
    if (!d.serial.empty()) text += ", serial " + d.serial;
    // Three states: a negative value means not known and prints nothing, 1 is rotational, and 0 or
    // anything above 1 reads as not rotational.
    if (d.rotational >= 0) text += d.rotational == 1 ? ", rotational" : ", not rotational";
    if (d.logical_sector != 0)
        text += ", sectors " + std::to_string(d.logical_sector) + "/" +
                std::to_string(d.physical_sector);
    if (!d.scheduler.empty()) text += ", scheduler " + d.scheduler;
    if (!d.dm_name.empty()) text += ", " + d.dm_name;
    if (!d.backing_file.empty()) text += ", file " + d.backing_file;
    return text;
}

// What is known of the mount; a system that tells nothing is said to, not shown as "(, )".
std::string mount_text(const volume_info& v) {
    std::string known = v.fs_type;
    // The comma goes in only when a file system type stands before it, so a mount source alone
    // shows without a leading separator.
    if (!v.mount_source.empty()) known += (known.empty() ? "" : ", ") + v.mount_source;
    if (known.empty()) known = "file system not reported";
    return v.mount_point + " (" + known + ")";
}

}  // namespace

std::string record_settings_text(const run_record& record) {
    const run_settings& settings = record.settings;
    // A pass interrupted before its first test ended ran, but measured nothing.
    int ran = run_record_passes_measured(record);
    // When the passes that measured differ from those asked for, both numbers are given, as in "3
    // of 5 passes", and the plural stays even for "1 of 5 passes". The singular is only for a run
    // that asked for one pass and measured it.
    std::string passes =
        ran != settings.passes
            ? std::to_string(ran) + " of " + std::to_string(settings.passes) + " passes"
            : std::to_string(ran) + (ran == 1 ? " pass" : " passes");
    return std::to_string(settings.size_mib) + " MiB test file, " +
           std::to_string(settings.duration_s) + " s per test, " + passes;
}

// The facts come back in the order they are to be shown, and render_markdown prints them as they
// stand. Each block device under the volume gets a row of its own, named after it, and the label's
// row is there only when a label was given. The values are raw text: whoever prints them does the
// escaping.
std::vector<record_fact> record_facts(const run_record& record) {
    const volume_info& v = record.volume;
    const run_settings& settings = record.settings;
    std::vector<record_fact> facts = {
        {"Started (UTC)", record.started_utc},
        {"Outcome",
         run_outcome_name(record.outcome) + (record.error.empty() ? "" : ": " + record.error)},
        {"Directory", v.dir_resolved.empty() ? settings.dir : v.dir_resolved},
        {"Mount", mount_text(v)},
        {"Device", volume_device_text(v)},
    };
    for (const block_device& d : v.devices)
        facts.push_back({"Device " + d.name, device_details(d)});
    facts.push_back({"Space", size_text(v.free_bytes) + " free of " + size_text(v.total_bytes)});
    facts.push_back({"Settings", record_settings_text(record)});
    facts.push_back({"Host", record.host.name + ", " + record.host.os + ", " +
                                 std::to_string(record.host.cpu_count) + " CPUs, library " +
                                 record.library_version});
    if (!record.label.empty()) facts.push_back({"Label", record.label});
    return facts;
}

namespace {

// The rows stand in the order of the render_format enumerators, because facts_of uses the
// enumerator's value as the index. The names and extensions must be in lower case, since
// format_named lowers only the text it is given. A nullptr marks a name the format does not have.
constexpr render_format_facts FORMATS[] = {
    {render_format::json, "json", nullptr, "record", "json", "application/json", "JSON"},
    {render_format::csv, "csv", nullptr, nullptr, "csv", "text/csv; charset=utf-8", "CSV"},
    {render_format::markdown, "markdown", "md", nullptr, "md", "text/markdown; charset=utf-8",
     "Markdown"},
    {render_format::svg, "svg", nullptr, nullptr, "svg", "image/svg+xml", "SVG"},
    {render_format::html, "html", "htm", nullptr, "html", "text/html; charset=utf-8", "HTML"},
    {render_format::openmetrics, "openmetrics", nullptr, nullptr, "prom",
     "application/openmetrics-text; version=1.0.0; charset=utf-8", "OpenMetrics", false},
};

// Stops the build when a row is out of step with its enumerator, which would otherwise give a
// format another's media type and extension. It checks the rows that are there, so a new
// enumerator needs its row added along with it.
static_assert([] {
    for (int i = 0; i < static_cast<int>(std::size(FORMATS)); ++i)
        if (static_cast<int>(FORMATS[i].format) != i) return false;
    return true;
}());

// A plain index without a bounds check; it relies on the order asserted above.
const render_format_facts& facts_of(render_format format) {
    return FORMATS[static_cast<int>(format)];
}

// A name after --format, or (extension_too) after a file name's dot.
bool format_named(std::string_view name, bool alias_too, bool extension_too, render_format& out) {
    // Lowered first, so "JSON" or a file ending in ".CSV" is found too.
    std::string n = lower(name);
    for (const render_format_facts& f : FORMATS) {
        // The optional names are tested for nullptr before the comparison, since comparing a
        // std::string with a null pointer is undefined. On no match, out keeps what the caller had
        // in it.
        if (n == f.name || (f.other_name && n == f.other_name) ||
            (alias_too && f.alias && n == f.alias) || (extension_too && n == f.extension)) {
            out = f.format;
            return true;
        }
    }
    return false;
}

// Joins one word per format in table order, with last in place of joint before the final one. With
// ", " and " or " the names read "json, csv, markdown, svg, html or openmetrics".
template <typename Word>
std::string joined(std::string_view joint, std::string_view last, Word word) {
    std::string out;
    for (size_t i = 0; i < std::size(FORMATS); ++i) {
        if (i > 0) out += i + 1 == std::size(FORMATS) ? last : joint;
        out += word(FORMATS[i]);
    }
    return out;
}

}  // namespace

// The span looks into a constant table that lives as long as the program, so callers may keep it.
std::span<const render_format_facts> render_formats() {
    return FORMATS;
}

const render_format_facts& render_format_info(render_format format) {
    return facts_of(format);
}

// Takes aliases but not file extensions: "prom" is an extension only and is refused here, while
// render_format_from_path accepts it.
bool render_format_from_name(std::string_view name, render_format& out) {
    return format_named(name, true, false, out);
}

bool render_format_from_path(std::string_view path, render_format& out) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    // The dot must come after the last separator, or it belongs to a directory: "out.d/run" has
    // its dot at 3 and its slash at 5, so it names no format. Both kinds of slash count on every
    // system. A path ending in a dot passes this test, but its empty extension matches no row.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    return format_named(path.substr(dot + 1), false, true, out);
}

std::string render_format_names(std::string_view joint, std::string_view last) {
    return joined(joint, last, [](const render_format_facts& f) { return std::string(f.name); });
}

std::string render_extension_names(std::string_view joint, std::string_view last) {
    return joined(joint, last,
                  [](const render_format_facts& f) { return "." + std::string(f.extension); });
}

std::string render_record(const run_record& record, render_format format) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a format added without its renderer. HTML leaves the switch for the return below it, which
    // gives every path a value.
    switch (format) {
        case render_format::json:
            return render_json(record);
        case render_format::csv:
            return render_csv(record);
        case render_format::markdown:
            return render_markdown(record);
        case render_format::svg:
            return render_svg(record);
        case render_format::openmetrics:
            return render_openmetrics(record);
        case render_format::html:
            break;
    }
    return render_html(record);
}

// One line per warning, and an empty string when there are none. Code and text are both escaped
// for the terminal, as in render_compare_text.
std::string warning_lines_text(const run_record& record) {
    std::string out;
    for (const run_warning& w : record.warnings)
        out += "warning [" + terminal_text(w.code) + "]: " + terminal_text(w.text) + "\n";
    return out;
}

std::string steady_lines_text(const run_record& record) {
    // Keyed by the number of passes it took, so tests that became steady together share a line and
    // the lines run from the fewest passes to the most.
    std::map<int, std::vector<std::string>> after;
    std::vector<std::string> never;
    for (const test_summary& s : record.summary) {
        if (s.steady)
            after[s.steady_after].push_back(TEST_CATALOGUE[s.test].label);
        else
            never.push_back(TEST_CATALOGUE[s.test].label);
    }
    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        // One name stands alone, two are joined by " and ", and three read "a, b and c".
        for (size_t i = 0; i < names.size(); ++i)
            out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return out;
    };
    std::string out = "Until steady: each test's last " + std::to_string(STEADY_WINDOW) +
                      " passes within " + number("%.0f", STEADY_RANGE_PCT) +
                      " % of their mean MB/s, and their trend within " +
                      number("%.0f", STEADY_TREND_PCT) + " %.\n";
    for (const auto& [passes, names] : after)
        out += "steady after " + std::to_string(passes) + " passes: " + list(names) + "\n";
    // The number here is the passes asked for in the settings, not those measured.
    if (!never.empty())
        out += "not steady in " + std::to_string(record.settings.passes) +
               (record.settings.passes == 1 ? " pass: " : " passes: ") + list(never) + "\n";
    return out;
}

// Adds up each test's costs over its passes and lays them out as a table in catalogue order, with
// a note on what the columns mean. A record without costs gives an empty string, with neither
// header nor note.
std::string test_costs_text(const run_record& record) {
    if (record.tests.empty()) return std::string();
    std::vector<std::vector<std::string>> rows{
        {"Test", "CPU user s", "CPU system s", "Device °C", "Device MB"}};
    bool counted = false;
    for (int test = 0; test < TEST_COUNT; ++test) {
        double user = 0.0, system = 0.0, device_bytes = 0.0;
        std::optional<double> first, last;
        bool seen = false, test_counted = false;
        for (const test_cost& c : record.tests) {
            if (c.test != test) continue;
            seen = true;
            user += c.cpu_user_s;
            system += c.cpu_system_s;
            // The first known reading before a pass is kept and the latest known one after a pass
            // wins, which relies on the costs being stored in the order they ran. Before-readings
            // of none, 40 and 42 with after-readings of 45, 47 and none give "40 to 47".
            if (!first && c.temp_before_c) first = c.temp_before_c;
            if (c.temp_after_c) last = c.temp_after_c;
            for (const device_counts& d : c.device_counters) {
                // Set by the presence of a counter, not by its value, so a device that moved no
                // bytes shows 0 while a test without counters shows "-".
                test_counted = true;
                device_bytes += static_cast<double>(d.read_bytes + d.write_bytes);
            }
        }
        // A test that never ran gets no row.
        if (!seen) continue;
        // Gathered over all tests: one with counters is enough for the closing note to explain the
        // column instead of calling the counters unavailable.
        counted = counted || test_counted;
        std::string temperature =
            first && last ? number("%.0f", *first) + " to " + number("%.0f", *last) : "-";
        rows.push_back({TEST_CATALOGUE[test].label, number("%.2f", user), number("%.2f", system),
                        temperature, test_counted ? number("%.0f", device_bytes / 1e6) : "-"});
    }
    // Sized by the header, so each row must have as many cells as it does. Widths are measured
    // with text_width, not in bytes, because the degree sign takes more than one byte in UTF-8 but
    // a single column.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], text_width(row[c]));
    std::string out;
    for (const auto& row : rows) {
        // Test names are aligned left and figures right, so the digits line up.
        out += pad_right(row[0], widths[0]);
        for (size_t c = 1; c < row.size(); ++c) out += "  " + pad_left(row[c], widths[c]);
        out += "\n";
    }
    return out +
           "CPU time of this process over the passes; the device's temperature before the "
           "first and after the last; " +
           (counted ? std::string("what the devices under the volume read and wrote by their "
                                  "own counters, all passes together.\n")
                    : std::string("device counters not available on this volume.\n"));
}

const char* render_media_type(render_format format) {
    return facts_of(format).media_type;
}

const char* render_extension(render_format format) {
    return facts_of(format).extension;
}

std::string render_json(const run_record& record) {
    return run_record_to_json(record, 2) + "\n";
}

// One row per test in the summary, including tests that measured nothing. The fields are written
// by position, so a new column must go into the header and the row at the same place. MB/s gets
// two decimals, IOPS and latency one.
std::string render_csv(const run_record& record) {
    std::string out =
        "test,passes_measured,mbps_best,mbps_median,mbps_min,mbps_max,iops_best,iops_median,"
        "lat_us_best,lat_us_median,device,fs_type,size_mb,started_utc,warnings\n";
    // Already a finished CSV field, used as it is on every row; passing it through csv_field again
    // could quote it twice.
    std::string device = csv_field(volume_device_text(record.volume));
    // The codes alone: the same on every row, and the texts are in the record.
    std::string codes;
    for (const run_warning& w : record.warnings) codes += (codes.empty() ? "" : " ") + w.code;
    // Quoted after joining, so that all the codes together make one field.
    codes = csv_field(codes);
    for (const test_summary& s : record.summary) {
        out += csv_field(TEST_CATALOGUE[s.test].key) + "," + std::to_string(s.measured);
        // Appended apart: GCC 12 at -O3 sees a false overlap in "," + std::string.
        for (double v : {s.mbps.best, s.mbps.median, s.mbps.min, s.mbps.max})
            out.append(",").append(number("%.2f", v));
        for (double v : {s.iops.best, s.iops.median, s.lat_us.best, s.lat_us.median})
            out.append(",").append(number("%.1f", v));
        out += "," + device + "," + csv_field(record.volume.fs_type) + "," +
               std::to_string(record.settings.size_mib) + "," + csv_field(record.started_utc) +
               "," + codes + "\n";
    }
    return out;
}

std::string render_markdown(const run_record& record) {
    std::string out = "# kvdiskbench run";
    // An id of 0 means the record has no number, and the title then goes without one.
    if (record.id != 0) out += " " + std::to_string(record.id);
    out += "\n\n";
    // The facts need no column titles, but a Markdown table must have a header row, so it is left
    // blank.
    out += "| | |\n|---|---|\n";
    for (const record_fact& fact : record_facts(record))
        out += "| " + md_cell(fact.name) + " | " + md_cell(fact.value) + " |\n";
    out += "\n";
    out += "| Test | MB/s best | MB/s median | MB/s min–max | IOPS best | Lat µs best | Passes |\n";
    out += "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const test_summary& s : record.summary) {
        out += std::string("| ") + TEST_CATALOGUE[s.test].label + " | ";
        // Without a measured pass the figures mean nothing, so dashes take their place. The row
        // still has to fill all seven columns.
        if (s.measured == 0) {
            out += "- | - | - | - | - | 0 |\n";
            continue;
        }
        out += number("%.2f", s.mbps.best) + " | " + number("%.2f", s.mbps.median) + " | " +
               number("%.2f", s.mbps.min) + "–" + number("%.2f", s.mbps.max) + " | " +
               number("%.0f", s.iops.best) + " | " + number("%.1f", s.lat_us.best) + " | " +
               std::to_string(s.measured) + " |\n";
    }
    if (!record.warnings.empty()) {
        out += "\n## Warnings\n\n";
        for (const run_warning& w : record.warnings)
            out += "- **" + md_cell(w.code) + "**: " + md_cell(w.text) + "\n";
    }
    return out;
}

// The count is of the whole run, not of one test. compare_records picks its figures by this answer
// and render_compare_text its footnote, so the note matches the numbers shown.
bool compare_medians(const run_record& a, const run_record& b) {
    return run_record_passes_measured(a) != run_record_passes_measured(b);
}

// Rows come in catalogue order for every test that at least one run has; b is measured against a.
// A test missing from one side keeps its row, with both set to false.
std::vector<compare_row> compare_records(const run_record& a, const run_record& b) {
    std::vector<compare_row> rows;
    bool medians = compare_medians(a, b);
    for (int test = 0; test < TEST_COUNT; ++test) {
        const test_summary* sa = run_record_test(a, test);
        const test_summary* sb = run_record_test(b, test);
        if (sa == nullptr && sb == nullptr) continue;
        compare_row row;
        row.test = test;
        row.median = medians;
        // A missing test gives 0.0, the same as a figure of zero would, so readers of a row must
        // look at both before they trust its numbers.
        auto figure = [medians](const test_summary* s) {
            return s == nullptr ? 0.0 : medians ? s->mbps.median : s->mbps.best;
        };
        row.a_mbps = figure(sa);
        row.b_mbps = figure(sb);
        row.both = sa != nullptr && sb != nullptr && sa->measured > 0 && sb->measured > 0;
        // A baseline of 0 has no relative change and would divide by zero. From 200 to 150 MB/s
        // the change is -25 %.
        if (row.both && row.a_mbps > 0.0)
            row.change_pct = (row.b_mbps - row.a_mbps) / row.a_mbps * 100.0;
        // With one or two passes on either side the range from lowest to highest says too little,
        // so the spread is left unknown.
        if (row.both && sa->measured >= 3 && sb->measured >= 3) {
            row.spread_known = true;
            // True when the ranges do not touch, whichever run is faster: 100 to 110 against 112
            // to 120 is beyond the spread, as 112 > 110. Ranges that meet at exactly 110 are not,
            // since the comparison is strict.
            row.beyond_spread = sb->mbps.min > sa->mbps.max || sa->mbps.min > sb->mbps.max;
        }
        rows.push_back(row);
    }
    return rows;
}

// An empty result means no difference was found in what is compared here. The lines hold the
// records' texts unescaped, so the caller escapes them for where they go.
std::vector<std::string> compare_differences(const run_record& a, const run_record& b) {
    std::vector<std::string> out;
    auto differ = [&out](const std::string& what, const std::string& x, const std::string& y) {
        if (x != y) out.push_back(what + " " + x + " against " + y);
    };
    differ("test file", std::to_string(a.settings.size_mib) + " MiB",
           std::to_string(b.settings.size_mib) + " MiB");
    differ("seconds per test", std::to_string(a.settings.duration_s),
           std::to_string(b.settings.duration_s));
    differ("passes measured", std::to_string(run_record_passes_measured(a)),
           std::to_string(run_record_passes_measured(b)));
    // Two runs with no file system type both read "unknown" and so count as alike; one known and
    // one not is a difference.
    differ("file system", a.volume.fs_type.empty() ? "unknown" : a.volume.fs_type,
           b.volume.fs_type.empty() ? "unknown" : b.volume.fs_type);
    differ("device", volume_device_text(a.volume), volume_device_text(b.volume));
    // Falls back to the directory as it was given when the resolved one was not recorded, as
    // record_facts does.
    auto dir = [](const run_record& r) {
        return r.volume.dir_resolved.empty() ? r.settings.dir : r.volume.dir_resolved;
    };
    differ("directory", dir(a), dir(b));
    // Says only that the choice differs, not which tests.
    if (a.settings.test_mask != b.settings.test_mask) out.push_back("the tests chosen");
    // The rest of what the figures depend on, each said once.
    for (const std::string& line :
         fingerprint_differences(a.fingerprint, b.fingerprint, "run " + std::to_string(a.id),
                                 "run " + std::to_string(b.id)))
        if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    return out;
}

std::string render_compare_text(const run_record& a, const run_record& b) {
    // For a terminal: the records' texts are escaped, the layout's own are not.
    std::string out = "Run " + std::to_string(a.id) + " (" + terminal_text(a.started_utc) + ", " +
                      terminal_text(volume_device_text(a.volume)) + ") against run " +
                      std::to_string(b.id) + " (" + terminal_text(b.started_utc) + ", " +
                      terminal_text(volume_device_text(b.volume)) + ")\n\n";
    // Wide enough for the columns and the longest remark, "n/a (fewer than 3 passes)". snprintf
    // cuts a longer line instead of running past the end, but the cut would take the newline with
    // it.
    char line[160];
    // The same widths as in the rows below; change both together or the columns drift apart.
    std::snprintf(line, sizeof line, "%-18s %12s %12s %9s  %s\n", "Test", "A MB/s", "B MB/s",
                  "Change", "Beyond spread");
    out += line;
    for (const compare_row& r : compare_records(a, b)) {
        // Looked up again because the row's 0.0 does not tell a test that was not measured from
        // one that was; the first shows as "-".
        const test_summary* sa = run_record_test(a, r.test);
        const test_summary* sb = run_record_test(b, r.test);
        std::string ta = sa != nullptr && sa->measured > 0 ? number("%.2f", r.a_mbps) : "-";
        std::string tb = sb != nullptr && sb->measured > 0 ? number("%.2f", r.b_mbps) : "-";
        // The same condition under which compare_records works out the change.
        std::string change = r.both && r.a_mbps > 0.0 ? number("%+.1f%%", r.change_pct) : "-";
        // A test that one of the runs lacks also ends up here, as it has no passes on that side.
        std::string beyond = !r.spread_known   ? "n/a (fewer than 3 passes)"
                             : r.beyond_spread ? "yes"
                                               : "no";
        std::snprintf(line, sizeof line, "%-18s %12s %12s %9s  %s\n", TEST_CATALOGUE[r.test].label,
                      ta.c_str(), tb.c_str(), change.c_str(), beyond.c_str());
        out += line;
    }
    out += compare_medians(a, b)
               ? "\nFigures are the median MB/s of each run's passes: the runs measured different "
                 "numbers\nof passes, and the best of several passes is higher than one pass by "
                 "chance alone.\n"
               : "\nFigures are the best MB/s over each run's passes.\n";
    out += "A difference is beyond the spread when the two runs' min-max ranges do not overlap.\n";
    std::vector<std::string> differences = compare_differences(a, b);
    if (!differences.empty()) {
        out += "\nThe runs were not measured alike, so their figures may not compare:\n";
        for (const std::string& d : differences) out += "  " + terminal_text(d) + "\n";
    }
    return out;
}
