// A run record as text for people and programs: JSON, CSV, Markdown, SVG, HTML and metrics. Every
// output that draws uses render_svg.
#ifndef KVDISKBENCH_RENDER_H
#define KVDISKBENCH_RENDER_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run_record.h"

enum class render_format { json, csv, markdown, svg, html, openmetrics };

// What every host says about a format: the names a person types after --format or a dot, the
// extension of its files, its media type and its title on a link.
struct render_format_facts {
    render_format format;
    const char* name;
    const char* other_name;  // a second name and extension ("md", "htm"), or null
    const char* alias;       // a name after --format only, never an extension ("record"), or null
    const char* extension;
    const char* media_type;
    const char* title;  // "JSON", "Markdown", ...
    bool fleet = true;  // a fleet report has this form too; metrics are each host's own
};

// Every format, in the enumeration's order.
std::span<const render_format_facts> render_formats();
const render_format_facts& render_format_info(render_format format);

// "json", "csv", "markdown" (or "md"), "svg", "html" (or "htm"), "openmetrics", "record" for json;
// false for any other name.
bool render_format_from_name(std::string_view name, render_format& out);
// From a file name's extension (.json .csv .md .svg .html/.htm .prom); false when unknown.
bool render_format_from_path(std::string_view path, render_format& out);

// The formats' names as a person reads a list of them: "json, csv, markdown, svg, html or
// openmetrics" with the default joints, "json|csv|markdown|svg|html|openmetrics" with "|" for both.
std::string render_format_names(std::string_view joint = ", ", std::string_view last = " or ");
// Their extensions likewise, each with its dot: ".json, .csv, .md, .svg, .html or .prom".
std::string render_extension_names(std::string_view joint = ", ", std::string_view last = " or ");

// One line of what a record says about its run, unescaped.
struct record_fact {
    std::string name;  // "Started (UTC)", "Directory", "Device sdb1", ...
    std::string value;
};

// When the run started and how it ended, where and on what it measured, with which settings and on
// which host, in that order: every format lays out these and escapes them its own way.
std::vector<record_fact> record_facts(const run_record& record);

// "256 MiB test file, 3 s per test, 3 passes", or "2 of 3 passes" when fewer ran than were asked.
std::string record_settings_text(const run_record& record);

std::string render_record(const run_record& record, render_format format);

// For a terminal, under the table: "warning [code]: text", one line each, the record's texts
// escaped; empty when there are none.
std::string warning_lines_text(const run_record& record);

// For a terminal: per test, this process's CPU time over the passes and the device's temperature
// from the first start to the last end; empty when the record kept none.
std::string test_costs_text(const run_record& record);
// For a run until steady: which tests were steady after how many passes, and which never were.
std::string steady_lines_text(const run_record& record);

// A rendered record as a download: its media type and file name extension.
const char* render_media_type(render_format format);
const char* render_extension(render_format format);

std::string render_json(const run_record& record);
std::string render_csv(const run_record& record);
std::string render_markdown(const run_record& record);
std::string render_svg(const run_record& record);
// The picture without its own list of warnings, for a document that lists them once itself.
std::string render_svg_unwarned(const run_record& record);
std::string render_html(const run_record& record);  // self-contained: the SVG is inline

// One test of two runs side by side.
struct compare_row {
    int test = 0;
    bool both = false;  // measured in both runs; otherwise the figures are not compared
    // The figure compared: the median MB/s when the runs measured different numbers of passes, so
    // that one pass meets the like of one pass, else the best.
    bool median = false;
    double a_mbps = 0.0;
    double b_mbps = 0.0;
    double change_pct = 0.0;  // (b - a) / a * 100
    // With at least three measured passes on each side: true when the MB/s spreads (min to max)
    // do not overlap, i.e. the difference is beyond the passes' noise.
    bool spread_known = false;
    bool beyond_spread = false;
};

// What differs between the two runs' conditions ("file system tmpfs against ext4", ...), each a
// reason why their figures may not compare; empty when they were measured alike.
std::vector<std::string> compare_differences(const run_record& a, const run_record& b);

// Whether the runs are compared by their median MB/s rather than their best.
bool compare_medians(const run_record& a, const run_record& b);

// Tests chosen in either run, in catalogue order.
std::vector<compare_row> compare_records(const run_record& a, const run_record& b);
std::string render_compare_text(const run_record& a, const run_record& b);

#endif
