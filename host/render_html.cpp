// The HTML export: the picture inline with the tables, nothing fetched from elsewhere.
#include "render.h"
#include "render_text.h"

namespace {

std::string row(const std::string& name, const std::string& value) {
    return "<tr><th>" + xml_escape(name) + "</th><td>" + xml_escape(value) + "</td></tr>\n";
}

std::string device_rows(const volume_info& v) {
    std::string out;
    for (const block_device& d : v.devices) {
        std::string text = d.kind + ", " + size_text(d.size_bytes);
        if (!d.model.empty()) text += ", model " + d.model;
        if (!d.vendor.empty()) text += ", vendor " + d.vendor;
        if (!d.serial.empty()) text += ", serial " + d.serial;
        if (d.rotational >= 0) text += d.rotational == 1 ? ", rotational" : ", not rotational";
        if (d.logical_sector != 0)
            text += ", sectors " + std::to_string(d.logical_sector) + "/" + std::to_string(d.physical_sector);
        if (!d.scheduler.empty()) text += ", scheduler " + d.scheduler;
        if (!d.dm_name.empty()) text += ", " + d.dm_name;
        if (!d.backing_file.empty()) text += ", file " + d.backing_file;
        out += row("Device " + d.name, text);
    }
    if (v.devices.empty()) out += row("Device", v.no_device_reason);
    return out;
}

}  // namespace

std::string render_html(const run_record& record) {
    const volume_info& v = record.volume;
    std::string title = "kvdiskbench run " + (record.id != 0 ? std::to_string(record.id) + ", " : "") + record.started_utc;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                      xml_escape(title) + "</title>\n";
    out += "<style>body{font-family:sans-serif;margin:1.5em;color:#1b2733}table{border-collapse:collapse;"
           "margin:1em 0}th,td{border:1px solid #d5dbe1;padding:.3em .6em;text-align:left}"
           "td.n{text-align:right;font-variant-numeric:tabular-nums}svg{max-width:100%;height:auto}</style>\n";
    out += "</head>\n<body>\n<h1>" + xml_escape(title) + "</h1>\n";
    if (run_record_measures_memory(record))
        out += "<p><strong>The directory is on a RAM-backed file system: these figures measure memory.</strong></p>\n";
    std::string svg = render_svg(record);
    out += svg.substr(svg.find("<svg"));  // inline SVG takes no XML declaration
    out += "<h2>Results</h2>\n<table>\n<tr><th>Test</th><th>Best MB/s</th><th>Median MB/s</th>"
           "<th>Lowest MB/s</th><th>Highest MB/s</th><th>Best IOPS</th><th>Best latency µs</th>"
           "<th>Passes</th></tr>\n";
    for (const test_summary& s : record.summary) {
        out += "<tr><td>" + std::string(TEST_CATALOGUE[s.test].label) + "</td>";
        if (s.measured == 0) {
            out += "<td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">-</td>"
                   "<td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">0</td></tr>\n";
            continue;
        }
        for (double value : {s.mbps.best, s.mbps.median, s.mbps.min, s.mbps.max})
            out += "<td class=\"n\">" + fixed(value, 2) + "</td>";
        out += "<td class=\"n\">" + fixed(s.iops.best, 0) + "</td><td class=\"n\">" + fixed(s.lat_us.best, 1) +
               "</td><td class=\"n\">" + std::to_string(s.measured) + "</td></tr>\n";
    }
    out += "</table>\n<h2>What was measured</h2>\n<table>\n";
    out += row("Directory", v.dir_resolved.empty() ? record.settings.dir : v.dir_resolved);
    out += row("Mount", v.mount_point + " (" + v.fs_type + ", " + v.mount_source + ")");
    out += device_rows(v);
    out += row("Space", size_text(v.free_bytes) + " free of " + size_text(v.total_bytes));
    out += row("Settings", std::to_string(record.settings.size_mb) + " MiB, " +
                               std::to_string(record.settings.duration_s) + " s per test, " +
                               std::to_string(record.passes.size()) + " of " +
                               std::to_string(record.settings.passes) + " passes");
    out += row("Outcome", std::string(run_outcome_name(record.outcome)) + (record.error.empty() ? "" : ": " + record.error));
    out += row("Host", record.host.name + ", " + record.host.os + ", " + std::to_string(record.host.cpu_count) +
                           " CPUs, library " + record.library_version);
    out += "</table>\n</body>\n</html>\n";
    return out;
}
