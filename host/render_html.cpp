// The HTML export: the picture inline with the tables, nothing fetched from elsewhere.
#include "render.h"
#include "render_text.h"

namespace {

// Escapes both parts, so the facts are passed in raw.
std::string row(const std::string& name, const std::string& value) {
    return "<tr><th>" + xml_escape(name) + "</th><td>" + xml_escape(value) + "</td></tr>\n";
}

}  // namespace

std::string render_html(const run_record& record) {
    // An id of 0 means the run has no number and is left out, as is an empty label. Run 12
    // labelled "db1" gives "kvdiskbench run 12, db1, " and its start time. The title stays raw
    // here and is escaped at both places that use it.
    std::string title = "kvdiskbench run " +
                        (record.id != 0 ? std::to_string(record.id) + ", " : "") +
                        (record.label.empty() ? "" : record.label + ", ") + record.started_utc;
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        xml_escape(title) + "</title>\n";
    out +=
        "<style>body{font-family:sans-serif;margin:1.5em;color:#1b2733}table{border-collapse:"
        "collapse;"
        "margin:1em 0}th,td{border:1px solid #d5dbe1;padding:.3em .6em;text-align:left}"
        "td.n{text-align:right;font-variant-numeric:tabular-nums}svg{max-width:100%;height:auto}"
        ".warnings{border-left:4px solid #b3261e;padding-left:.8em}</"
        "style>\n";
    out += "</head>\n<body>\n<h1>" + xml_escape(title) + "</h1>\n";
    if (!record.warnings.empty()) {
        out += "<section class=\"warnings\">\n<h2>Warnings</h2>\n<ul>\n";
        for (const run_warning& w : record.warnings)
            out += "<li data-code=\"" + xml_escape(w.code) + "\"><strong>" + xml_escape(w.code) +
                   "</strong>: " + xml_escape(w.text) + "</li>\n";
        out += "</ul>\n</section>\n";
    } else if (run_record_measures_memory(record))
        // A record from before warnings were kept.
        out +=
            "<p><strong>The directory is on a RAM-backed file system: these figures measure "
            "memory.</strong></p>\n";
    // The picture comes without its warnings block because the page has already listed them as
    // text.
    std::string svg = render_svg_unwarned(record);
    // picture() writes the "<svg" tag in every case; were it not found, substr would throw.
    out += svg.substr(svg.find("<svg"));  // inline SVG takes no XML declaration
    out +=
        "<h2>Results</h2>\n<table>\n<tr><th>Test</th><th>Best MB/s</th><th>Median MB/s</th>"
        "<th>Lowest MB/s</th><th>Highest MB/s</th><th>Best IOPS</th><th>Best latency µs</th>"
        "<th>Passes</th></tr>\n";
    for (const test_summary& s : record.summary) {
        out += "<tr><td>" + std::string(TEST_CATALOGUE[s.test].label) + "</td>";
        // A test without a measurement still fills all eight columns: its name, six dashes and a
        // pass count of 0.
        if (s.measured == 0) {
            out +=
                "<td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">-</td><td "
                "class=\"n\">-</td>"
                "<td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">0</td></tr>\n";
            continue;
        }
        // The order has to follow the table's head: best, median, lowest, highest.
        for (double value : {s.mbps.best, s.mbps.median, s.mbps.min, s.mbps.max})
            out += "<td class=\"n\">" + fixed(value, 2) + "</td>";
        out += "<td class=\"n\">" + fixed(s.iops.best, 0) + "</td><td class=\"n\">" +
               fixed(s.lat_us.best, 1) + "</td><td class=\"n\">" + std::to_string(s.measured) +
               "</td></tr>\n";
    }
    out += "</table>\n<h2>What was measured</h2>\n<table>\n";
    for (const record_fact& fact : record_facts(record)) out += row(fact.name, fact.value);
    out += "</table>\n</body>\n</html>\n";
    return out;
}
