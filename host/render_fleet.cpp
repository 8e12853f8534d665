// The fleet report in every format the runs have: text, CSV, Markdown, JSON, SVG and HTML.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fleet.h"
#include "render_text.h"
#include "text_width.h"

namespace {

using json = nlohmann::ordered_json;

std::string signed_pct(double pct) {
    return (pct >= 0 ? "+" : "") + fixed(pct, 1) + "%";
}

std::string cell_text(const fleet_cell& c) {
    if (!c.measured) return "-";
    return fixed(c.mbps, 1) + " " + signed_pct(c.diff_pct) + (c.outlier ? " !" : "");
}

std::string rule_text() {
    return "Flagged (!): outside the quartiles of log MB/s by more than " +
           fixed(FLEET_FENCE_IQR, 1) + " interquartile ranges and more than " +
           fixed(FLEET_SMALLEST_FLAGGED_PCT, 0) + "% from the median, in a test that " +
           std::to_string(FLEET_FEWEST_TO_JUDGE) + " or more hosts measured.";
}

std::string render_csv(const fleet_report& r) {
    std::string out = "host,run_id,started_utc,dir,test,mbps,diff_pct,outlier\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        const fleet_member& member = r.members[m];
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            out += csv_field(member.name) + "," + std::to_string(member.id) + "," +
                   csv_field(member.started_utc) + "," + csv_field(member.dir) + "," +
                   csv_field(TEST_CATALOGUE[r.tests[t].test].key) + "," +
                   (c.measured ? fixed(c.mbps, 2) + "," + fixed(c.diff_pct, 2) : std::string(",")) +
                   "," + (c.outlier ? "1" : "0") + "\n";
        }
    }
    for (const fleet_test& t : r.tests)
        out += csv_field("fleet median") + ",,,," + csv_field(TEST_CATALOGUE[t.test].key) + "," +
               (t.hosts > 0 ? fixed(t.median, 2) : "") + ",,\n";
    return out;
}

std::string render_markdown(const fleet_report& r) {
    std::string out = "| Host |";
    std::string rule = "|---|";
    for (const fleet_test& t : r.tests) {
        out += std::string(" ") + TEST_CATALOGUE[t.test].label + " MB/s |";
        rule += "---:|";
    }
    out += "\n" + rule + "\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        out += "| " + md_cell(r.members[m].name) + " |";
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            std::string text = cell_text(c);
            out += " " + (c.outlier ? "**" + text + "**" : text) + " |";
        }
        out += "\n";
    }
    out += "| *fleet median* |";
    for (const fleet_test& t : r.tests)
        out += " " + (t.hosts > 0 ? fixed(t.median, 1) : std::string("-")) + " |";
    return out + "\n\n" + rule_text() + "\n";
}

std::string render_fleet_json(const fleet_report& r) {
    json tests = json::array();
    for (const fleet_test& t : r.tests)
        tests.push_back({{"test", TEST_CATALOGUE[t.test].key},
                         {"label", TEST_CATALOGUE[t.test].label},
                         {"hosts", t.hosts},
                         {"median", t.median},
                         {"q1", t.q1},
                         {"q3", t.q3},
                         {"judged", t.judged},
                         {"low_fence", t.low_fence},
                         {"high_fence", t.high_fence}});
    json hosts = json::array();
    for (size_t m = 0; m < r.members.size(); ++m) {
        const fleet_member& member = r.members[m];
        json cells = json::array();
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            json cell = {{"test", TEST_CATALOGUE[r.tests[t].test].key}, {"measured", c.measured}};
            if (c.measured) {
                cell["mbps"] = c.mbps;
                cell["diff_pct"] = std::round(c.diff_pct * 100.0) / 100.0;
            }
            cell["outlier"] = c.outlier;
            cells.push_back(cell);
        }
        hosts.push_back({{"name", member.name},
                         {"run_id", member.id},
                         {"host", member.host},
                         {"dir", member.dir},
                         {"started_utc", member.started_utc},
                         {"outcome", run_outcome_name(member.outcome)},
                         {"tests", cells}});
    }
    json j = {{"tests", tests},
              {"hosts", hosts},
              {"older_left_out", r.older_left_out},
              {"rule", rule_text()}};
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Per test one panel: a bar per host and the fleet's median as a line across them.
std::string render_fleet_svg(const fleet_report& r) {
    constexpr int WIDTH = 960, LABEL = 200, AREA = 600, ROW = 18, BAR = 13, TITLE = 24, GAP = 16;
    const int panel = TITLE + ROW * static_cast<int>(r.members.size()) + GAP;
    const int height = 60 + panel * static_cast<int>(std::max<size_t>(r.tests.size(), 1));
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        std::to_string(WIDTH) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
        std::to_string(WIDTH) + " " + std::to_string(height) + "\">\n";
    out +=
        "<style>text{font-family:sans-serif;fill:#1b2733}.title{font-size:18px;font-weight:bold}"
        ".test{font-size:14px;font-weight:bold}.host{font-size:12px}.value{font-size:11px}"
        ".bar{fill:#2f6db5}.off{fill:#c0392b}.median{stroke:#1b2733;stroke-width:2;stroke-"
        "dasharray:4 3}</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += "<text x=\"16\" y=\"30\" class=\"title\">kvdiskbench fleet: " +
           std::to_string(r.members.size()) +
           " hosts, best MB/s per test; dashed: the fleet's median; red: flagged</text>\n";
    for (size_t t = 0; t < r.tests.size(); ++t) {
        const fleet_test& ft = r.tests[t];
        int top = 60 + panel * static_cast<int>(t);
        double largest = ft.median;
        for (const auto& row : r.cells) largest = std::max(largest, row[t].mbps);
        double scale = largest > 0 ? AREA / largest : 0.0;
        out += "<text x=\"16\" y=\"" + std::to_string(top + 16) + "\" class=\"test\">" +
               TEST_CATALOGUE[ft.test].label +
               (ft.hosts > 0 ? ", median " + fixed(ft.median, 1) + " MB/s"
                             : std::string(", not measured")) +
               "</text>\n";
        for (size_t m = 0; m < r.members.size(); ++m) {
            const fleet_cell& c = r.cells[m][t];
            int y = top + TITLE + ROW * static_cast<int>(m);
            out += "<text x=\"" + std::to_string(LABEL - 8) + "\" y=\"" + std::to_string(y + 11) +
                   "\" class=\"host\" text-anchor=\"end\">" + xml_escape(r.members[m].name) +
                   "</text>\n";
            if (c.measured)
                out += "<rect x=\"" + std::to_string(LABEL) + "\" y=\"" + std::to_string(y) +
                       "\" width=\"" + fixed(std::max(1.0, c.mbps * scale), 1) + "\" height=\"" +
                       std::to_string(BAR) + "\" class=\"" + (c.outlier ? "off" : "bar") + "\"/>\n";
            out += "<text x=\"" + fixed(LABEL + (c.measured ? c.mbps * scale : 0) + 6, 1) +
                   "\" y=\"" + std::to_string(y + 11) + "\" class=\"value\">" +
                   xml_escape(cell_text(c)) + "</text>\n";
        }
        if (ft.hosts > 0) {
            double x = LABEL + ft.median * scale;
            out += "<line x1=\"" + fixed(x, 1) + "\" x2=\"" + fixed(x, 1) + "\" y1=\"" +
                   std::to_string(top + TITLE - 3) + "\" y2=\"" +
                   std::to_string(top + TITLE + ROW * static_cast<int>(r.members.size())) +
                   "\" class=\"median\"/>\n";
        }
    }
    return out + "</svg>\n";
}

std::string render_fleet_html(const fleet_report& r) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>kvdiskbench "
        "fleet</title>\n<style>body{font-family:sans-serif;margin:1.5em;color:#1b2733}"
        "table{border-collapse:collapse;margin:1em 0}th,td{border:1px solid #d5dbe1;padding:.3em "
        ".6em;"
        "text-align:left}td.n{text-align:right;font-variant-numeric:tabular-nums}td.off{color:#"
        "c0392b;"
        "font-weight:bold}svg{max-width:100%;height:auto}</style>\n</head>\n<body>\n"
        "<h1>kvdiskbench fleet</h1>\n";
    std::string svg = render_fleet_svg(r);
    out += svg.substr(svg.find("<svg"));
    out += "<table>\n<tr><th>Host</th><th>Run</th>";
    for (const fleet_test& t : r.tests)
        out += std::string("<th>") + TEST_CATALOGUE[t.test].label + " MB/s</th>";
    out += "</tr>\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        out += "<tr><td>" + xml_escape(r.members[m].name) + "</td><td class=\"n\">" +
               std::to_string(r.members[m].id) + "</td>";
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            out += std::string("<td class=\"n") + (c.outlier ? " off" : "") + "\">" +
                   xml_escape(cell_text(c)) + "</td>";
        }
        out += "</tr>\n";
    }
    out += "<tr><th>Fleet median</th><td></td>";
    for (const fleet_test& t : r.tests)
        out += "<td class=\"n\">" + (t.hosts > 0 ? fixed(t.median, 1) : std::string("-")) + "</td>";
    out += "</tr>\n</table>\n<p>" + xml_escape(rule_text()) + "</p>\n</body>\n</html>\n";
    return out;
}

}  // namespace

std::string render_fleet_text(const fleet_report& r) {
    if (r.members.empty()) return "No runs chosen.\n";
    // For a terminal: the names come from the records of other hosts.
    std::vector<std::string> names;
    for (const fleet_member& m : r.members) names.push_back(terminal_text(m.name));
    size_t name_width = 12;
    for (const std::string& name : names) name_width = std::max(name_width, text_width(name));
    std::string out;
    auto pad = [](const std::string& text, size_t width, bool right) {
        size_t have = text_width(text);
        std::string spaces(have < width ? width - have : 0, ' ');
        return right ? spaces + text : text + spaces;
    };
    constexpr size_t COLUMN = 22;
    out += pad("Host", name_width, false);
    for (const fleet_test& t : r.tests)
        out += "  " + pad(TEST_CATALOGUE[t.test].label, COLUMN, true);
    out += "\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        out += pad(names[m], name_width, false);
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            out += "  " +
                   pad(c.measured ? cell_text(c) + (c.outlier ? "" : "  ") : "-  ", COLUMN, true);
        }
        out += "\n";
    }
    out += pad("fleet median", name_width, false);
    for (const fleet_test& t : r.tests)
        out +=
            "  " + pad((t.hosts > 0 ? fixed(t.median, 1) : std::string("-")) + std::string(9, ' '),
                       COLUMN, true);
    out += "\n\nBest MB/s of each run and its difference from the fleet's median.\n" + rule_text() +
           "\n";
    if (r.older_left_out > 0)
        out += std::to_string(r.older_left_out) + " older run" +
               (r.older_left_out == 1 ? "" : "s") + " of the same host and directory left out.\n";
    return out;
}

std::string render_fleet(const fleet_report& report, render_format format) {
    switch (format) {
        case render_format::json:
            break;
        case render_format::csv:
            return render_csv(report);
        case render_format::markdown:
            return render_markdown(report);
        case render_format::svg:
            return render_fleet_svg(report);
        case render_format::html:
            return render_fleet_html(report);
        case render_format::openmetrics:
            break;  // metrics are each host's own: the hosts refuse this format for a fleet
    }
    return render_fleet_json(report);
}
