// The picture of a run, drawn once for every output that shows one: a header, a bar per test
// (best MB/s, the passes' spread as a whisker, IOPS and latency as labels) and a small
// throughput-over-time chart per test.
#include <algorithm>
#include <cstdio>

#include "render.h"
#include "render_text.h"

namespace {

constexpr int WIDTH = 960;
constexpr int HEADER_HEIGHT = 86;
constexpr int BAR_TOP = HEADER_HEIGHT + 30;
constexpr int BAR_ROW = 34;
constexpr int BAR_HEIGHT = 20;
constexpr int LABEL_WIDTH = 160;
constexpr int BAR_AREA = 520;  // the longest bar
constexpr int CHART_COLUMNS = 4;
constexpr int CHART_WIDTH = 222;
constexpr int CHART_HEIGHT = 110;
constexpr int CHART_GAP = 10;
constexpr const char* READ_COLOUR = "#2f6db5";
constexpr const char* WRITE_COLOUR = "#d9822b";

const char* colour_of(int test) { return TEST_CATALOGUE[test].read ? READ_COLOUR : WRITE_COLOUR; }

std::string attr(const char* name, double value) { return std::string(" ") + name + "=\"" + fixed(value, 2) + "\""; }

std::string text_at(double x, double y, const std::string& text, const char* cls,
                    const char* anchor = "start") {
    return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\" class=\"" + cls +
           "\" text-anchor=\"" + anchor + "\">" + xml_escape(text) + "</text>\n";
}

double largest_best_mbps(const run_record& record) {
    double largest = 0.0;
    for (const test_summary& s : record.summary) largest = std::max(largest, std::max(s.mbps.best, s.mbps.max));
    return largest;
}

std::string header(const run_record& record) {
    const volume_info& v = record.volume;
    std::string out = "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(WIDTH) + "\" height=\"" +
                      std::to_string(HEADER_HEIGHT) + "\" class=\"head\"/>\n";
    out += text_at(16, 30, "kvdiskbench: " + volume_device_text(v), "title");
    std::string fs = (v.fs_type.empty() ? std::string("unknown file system") : v.fs_type) +
                     (v.mount_point.empty() ? "" : " on " + v.mount_point) +
                     (v.mount_source.empty() ? "" : " (" + v.mount_source + ")");
    out += text_at(16, 52, fs + ", " + std::to_string(record.settings.size_mb) + " MiB test file, " +
                               std::to_string(record.settings.duration_s) + " s per test, " +
                               std::to_string(record.passes.size()) + " pass" +
                               (record.passes.size() == 1 ? "" : "es"), "sub");
    std::string when = record.started_utc + " UTC, " + record.host.name + ", " + record.host.os +
                       (record.outcome == run_outcome::done ? "" : std::string(", ") + run_outcome_name(record.outcome));
    out += text_at(16, 72, when, "sub");
    return out;
}

std::string bars(const run_record& record) {
    double largest = largest_best_mbps(record);
    std::string out = text_at(16, BAR_TOP - 10, "Best MB/s of the passes (whisker: lowest to highest)", "section");
    for (int test = 0; test < TEST_COUNT; ++test) {
        double y = BAR_TOP + test * BAR_ROW;
        out += text_at(16, y + BAR_HEIGHT - 5, TEST_CATALOGUE[test].label, "label");
        const test_summary* s = run_record_test(record, test);
        if (s == nullptr || s->measured == 0) {
            out += text_at(LABEL_WIDTH, y + BAR_HEIGHT - 5, s == nullptr ? "not chosen" : "no measurement", "none");
            continue;
        }
        double scale = largest > 0.0 ? BAR_AREA / largest : 0.0;
        double width = s->mbps.best * scale;
        out += "<rect class=\"bar\" data-test=\"" + std::string(TEST_CATALOGUE[test].key) + "\"" +
               attr("data-mbps", s->mbps.best) + attr("x", LABEL_WIDTH) + attr("y", y) +
               attr("width", width) + attr("height", BAR_HEIGHT) + " fill=\"" + colour_of(test) + "\"/>\n";
        if (s->measured > 1) {
            double mid = y + BAR_HEIGHT / 2.0;
            out += "<line class=\"spread\"" + attr("x1", LABEL_WIDTH + s->mbps.min * scale) + attr("y1", mid) +
                   attr("x2", LABEL_WIDTH + s->mbps.max * scale) + attr("y2", mid) + "/>\n";
        }
        std::string label = fixed(s->mbps.best, 2) + " MB/s · " + fixed(s->iops.best, 0) + " IOPS · " +
                            fixed(s->lat_us.best, 1) + " µs";
        out += text_at(LABEL_WIDTH + std::max(width, s->mbps.max * scale) + 8, y + BAR_HEIGHT - 5, label, "value");
    }
    return out;
}

std::string chart(const run_record& record, int test, double x, double y) {
    std::string out = "<g class=\"chart\" data-test=\"" + std::string(TEST_CATALOGUE[test].key) + "\">\n";
    out += "<rect class=\"frame\"" + attr("x", x) + attr("y", y) + attr("width", CHART_WIDTH) +
           attr("height", CHART_HEIGHT) + "/>\n";
    out += text_at(x + 6, y + 14, TEST_CATALOGUE[test].label, "small");
    double top = 0.0;
    double longest = std::max(1, record.settings.duration_s);
    for (const throughput_sample& s : record.samples) {
        if (s.test != test) continue;
        top = std::max(top, s.mbps);
        longest = std::max(longest, s.t_s);
    }
    if (top <= 0.0) {
        out += text_at(x + CHART_WIDTH / 2.0, y + CHART_HEIGHT / 2.0 + 4, "no samples", "none", "middle");
        return out + "</g>\n";
    }
    out += text_at(x + CHART_WIDTH - 6, y + 14, "peak " + fixed(top, 1) + " MB/s", "small", "end");
    double left = x + 6, bottom = y + CHART_HEIGHT - 18, plot_w = CHART_WIDTH - 12, plot_h = CHART_HEIGHT - 40;
    out += "<line class=\"axis\"" + attr("x1", left) + attr("y1", bottom) + attr("x2", left + plot_w) +
           attr("y2", bottom) + "/>\n";
    out += text_at(left, y + CHART_HEIGHT - 5, "0 s", "tick");
    out += text_at(left + plot_w, y + CHART_HEIGHT - 5, fixed(longest, longest < 10 ? 1 : 0) + " s", "tick", "end");
    int passes = static_cast<int>(record.passes.size());
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        std::string points;
        for (const throughput_sample& s : record.samples) {
            if (s.test != test || s.pass != pass) continue;
            points += fixed(left + s.t_s / longest * plot_w, 1) + "," + fixed(bottom - s.mbps / top * plot_h, 1) + " ";
        }
        if (points.empty()) continue;
        points.pop_back();
        out += "<polyline class=\"line\" data-pass=\"" + std::to_string(pass) + "\" stroke=\"" + colour_of(test) +
               "\" points=\"" + points + "\"/>\n";
    }
    return out + "</g>\n";
}

}  // namespace

std::string render_svg(const run_record& record) {
    int charts_top = BAR_TOP + TEST_COUNT * BAR_ROW + 30;
    int rows = (TEST_COUNT + CHART_COLUMNS - 1) / CHART_COLUMNS;
    int height = charts_top + rows * (CHART_HEIGHT + CHART_GAP) + 10;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(WIDTH) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(WIDTH) + " " + std::to_string(height) +
           "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
    out += "<style>"
           ".bg{fill:#ffffff}.head{fill:#f0f3f7}.title{font-size:20px;font-weight:bold;fill:#1b2733}"
           ".sub{font-size:13px;fill:#3d4b59}.section{font-size:14px;font-weight:bold;fill:#1b2733}"
           ".label{font-size:13px;fill:#1b2733}.value{font-size:12px;fill:#1b2733}"
           ".none{font-size:12px;fill:#8a96a3;font-style:italic}.small{font-size:11px;fill:#3d4b59}"
           ".frame{fill:#fafbfc;stroke:#d5dbe1}.line{fill:none;stroke-width:1.5;stroke-opacity:0.85}"
           ".spread{stroke:#1b2733;stroke-width:1.5}.axis{stroke:#b8c2cc;stroke-width:1}"
           ".tick{font-size:10px;fill:#6b7784}"
           "</style>\n";
    out += "<rect class=\"bg\" x=\"0\" y=\"0\" width=\"100%\" height=\"100%\"/>\n";
    out += header(record);
    out += bars(record);
    out += text_at(16, charts_top - 10, "MB/s over each test's run time (one line per pass)", "section");
    for (int test = 0; test < TEST_COUNT; ++test) {
        double x = 16 + (test % CHART_COLUMNS) * (CHART_WIDTH + CHART_GAP);
        double y = charts_top + (test / CHART_COLUMNS) * (CHART_HEIGHT + CHART_GAP);
        out += chart(record, test, x, y);
    }
    return out + "</svg>\n";
}
