// The picture of a run, drawn once for every output that shows one: a header, a bar per test
// (best MB/s, the passes' spread as a whisker, IOPS and latency as labels) and a small
// throughput-over-time chart per test, one line per pass.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"
#include "render_text.h"

namespace {

constexpr int WIDTH = 960;
constexpr int HEADER_HEIGHT = 86;
// The bars start at 86 + 30 = 116, which leaves room for the section's heading under the header.
constexpr int BAR_TOP = HEADER_HEIGHT + 30;
constexpr int BAR_ROW = 34;
constexpr int BAR_HEIGHT = 20;
constexpr int GROUP_GAP = 26;  // room for the caption of the random tests' own scale
// Also the x at which each bar starts. The longest bar ends at 160 + 520 = 680, and the rest of
// the width is for the figures written after it.
constexpr int LABEL_WIDTH = 160;
constexpr int BAR_AREA = 520;  // the longest bar of each group
constexpr int CHART_COLUMNS = 4;
// Four charts and three gaps take 4 * 222 + 3 * 10 = 918, within the 928 between the side margins
// of 16. A change to one of these numbers has to keep that sum.
constexpr int CHART_WIDTH = 222;
constexpr int CHART_HEIGHT = 120;
constexpr int CHART_GAP = 10;
constexpr const char* READ_COLOUR = "#2f6db5";
constexpr const char* WRITE_COLOUR = "#d9822b";
// One colour per pass, told apart also in print.
constexpr const char* PASS_COLOURS[9] = {"#2f6db5", "#d9822b", "#2e8b57", "#8e44ad", "#c0392b",
                                         "#16a085", "#7f8c8d", "#b7950b", "#34495e"};

const char* colour_of(int test) {
    return TEST_CATALOGUE[test].read ? READ_COLOUR : WRITE_COLOUR;
}

// The leading space lets calls be chained inside a tag. Nothing is escaped, so the name has to be
// a plain literal.
std::string attr(const char* name, double value) {
    return std::string(" ") + name + "=\"" + fixed(value, 2) + "\"";
}

// The text is escaped here and is passed in raw; the class and the anchor are written as they are.
std::string text_at(double x, double y, const std::string& text, const char* cls,
                    const char* anchor = "start") {
    return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\" class=\"" + cls +
           "\" text-anchor=\"" + anchor + "\">" + xml_escape(text) + "</text>\n";
}

// Sequential and random tests differ by orders of magnitude: each group has its own scale, so
// that the 4 KiB results are bars and not slivers.
bool random_group(int test) {
    // Depends on the order of TEST_CATALOGUE, with the sequential tests at 0 to 3. The scales, the
    // gap between the groups and the fixed bar_y(4) in bars() all rest on it.
    return test >= 4;
}

// Takes the larger of the best and the highest pass, so that neither a bar nor its whisker passes
// the end of the bar area. A group without results gives 0, which bars() has to handle.
double largest_mbps(const run_record& record, bool random) {
    double largest = 0.0;
    for (const test_summary& s : record.summary)
        if (random_group(s.test) == random)
            largest = std::max(largest, std::max(s.mbps.best, s.mbps.max));
    return largest;
}

// Test 3 starts at 116 + 3 * 34 = 218 and test 4 at 116 + 4 * 34 + 26 = 278, the extra 26 being
// the gap before the random group.
double bar_y(int test) {
    return BAR_TOP + test * BAR_ROW + (random_group(test) ? GROUP_GAP : 0);
}

// "2026-01-02T03:04:05Z" as "2026-01-02 03:04:05 UTC".
std::string when_text(const std::string& utc) {
    std::string out = utc;
    // The length is tested first, so the two index reads stay inside the text. A time in another
    // form is kept whole, and " UTC" is still added to it.
    if (out.size() == 20 && out[10] == 'T' && out[19] == 'Z')
        out = out.substr(0, 10) + " " + out.substr(11, 8);
    return out + " UTC";
}

// The run's label first: among pictures of many hosts it is the one that tells them apart.
std::string picture_title(const run_record& record) {
    return "kvdiskbench: " + (record.label.empty() ? "" : record.label + ", ") +
           volume_device_text(record.volume);
}

std::string header(const run_record& record) {
    const volume_info& v = record.volume;
    std::string out = "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(WIDTH) + "\" height=\"" +
                      std::to_string(HEADER_HEIGHT) + "\" class=\"head\"/>\n";
    out += text_at(16, 30, picture_title(record), "title");
    std::string fs = (v.fs_type.empty() ? std::string("unknown file system") : v.fs_type) +
                     (v.mount_point.empty() ? "" : " on " + v.mount_point) +
                     (v.mount_source.empty() ? "" : " (" + v.mount_source + ")");
    out += text_at(16, 52, fs + ", " + record_settings_text(record), "sub");
    // The outcome is named only when the run did not finish as done, so a complete run carries no
    // remark.
    std::string when = when_text(record.started_utc) + ", " + record.host.name + ", " +
                       record.host.os +
                       (record.outcome == run_outcome::done
                            ? ""
                            : std::string(", ") + run_outcome_name(record.outcome));
    out += text_at(16, 72, when, "sub");
    // A record from before warnings were kept; a later one says it once, with the others.
    if (record.warnings.empty() && run_record_measures_memory(record))
        out += text_at(WIDTH - 16, 30, "RAM-backed file system: these figures measure memory",
                       "warn", "end");
    return out;
}

std::string bars(const run_record& record) {
    // Index 0 is the sequential group and 1 the random one, as in the lookup of the group below.
    double largest[2] = {largest_mbps(record, false), largest_mbps(record, true)};
    std::string out = text_at(16, BAR_TOP - 10,
                              "Best MB/s of the passes (whisker: lowest to highest)", "section");
    out += text_at(WIDTH - 16, BAR_TOP - 10,
                   "sequential, 1 MiB: bars to " + fixed(largest[0], 0) + " MB/s", "small", "end");
    out +=
        text_at(WIDTH - 16, bar_y(4) - 10,
                "random, 4 KiB, on a scale of their own: bars to " + fixed(largest[1], 0) + " MB/s",
                "small", "end");
    // The dividing line lies at 278 - 6 - 13 = 259, between the last sequential bar, which ends at
    // 238, and the caption of the random group, whose baseline is at 268.
    out += "<line class=\"axis\"" + attr("x1", 16) + attr("y1", bar_y(4) - 6 - GROUP_GAP / 2.0) +
           attr("x2", WIDTH - 16) + attr("y2", bar_y(4) - 6 - GROUP_GAP / 2.0) + "/>\n";
    // Walks the whole catalogue and not the summary, so each test keeps its row whether or not it
    // was chosen.
    for (int test = 0; test < TEST_COUNT; ++test) {
        double y = bar_y(test);
        out += text_at(16, y + BAR_HEIGHT - 5, TEST_CATALOGUE[test].label, "label");
        const test_summary* s = run_record_test(record, test);
        // No summary means the test was not part of the run; a summary with nothing measured means
        // it was, but has no figure. The null test has to come first.
        if (s == nullptr || s->measured == 0) {
            out += text_at(LABEL_WIDTH, y + BAR_HEIGHT - 5,
                           s == nullptr ? "not chosen" : "no measurement", "none");
            continue;
        }
        double group = largest[random_group(test) ? 1 : 0];
        // Pixels per MB/s within the group: with a largest figure of 2600, 520 / 2600 = 0.2, and a
        // best of 1300 draws 260 pixels. The guard avoids a division by zero when all the group's
        // figures are 0.
        double scale = group > 0.0 ? BAR_AREA / group : 0.0;
        double width = s->mbps.best * scale;
        out += "<rect class=\"bar\" data-test=\"" + std::string(TEST_CATALOGUE[test].key) + "\"" +
               attr("data-mbps", s->mbps.best) + attr("x", LABEL_WIDTH) + attr("y", y) +
               attr("width", width) + attr("height", BAR_HEIGHT) + " fill=\"" + colour_of(test) +
               "\"/>\n";
        // With one pass the lowest and the highest are the same, and there is no spread to draw.
        if (s->measured > 1) {
            double mid = y + BAR_HEIGHT / 2.0;
            out += "<line class=\"spread\"" + attr("x1", LABEL_WIDTH + s->mbps.min * scale) +
                   attr("y1", mid) + attr("x2", LABEL_WIDTH + s->mbps.max * scale) +
                   attr("y2", mid) + "/>\n";
        }
        std::string label = fixed(s->mbps.best, 2) + " MB/s · " + fixed(s->iops.best, 0) +
                            " IOPS · " + fixed(s->lat_us.best, 1) + " µs";
        // The label starts 8 pixels after the bar or the whisker, whichever reaches further, so
        // the whisker does not run through the text.
        out += text_at(LABEL_WIDTH + std::max(width, s->mbps.max * scale) + 8, y + BAR_HEIGHT - 5,
                       label, "value");
    }
    return out;
}

// A round top for the axis: 1, 2 or 5 times a power of ten, at or above the highest figure.
double round_top(double highest) {
    // The highest figure has to be above 0, since the logarithm of 0 is not finite; chart()
    // returns before this call otherwise. For 420 the power is 100 and the top 500; for 850 the
    // top is 1000.
    double power = std::pow(10.0, std::floor(std::log10(highest)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (highest <= m * power) return m * power;
    // Reached only if rounding in log10 or pow leaves the power slightly too small for the figure.
    return 10.0 * power;
}

std::string chart(const run_record& record, int test, double x, double y) {
    std::string out =
        "<g class=\"chart\" data-test=\"" + std::string(TEST_CATALOGUE[test].key) + "\">\n";
    out += "<rect class=\"frame\"" + attr("x", x) + attr("y", y) + attr("width", CHART_WIDTH) +
           attr("height", CHART_HEIGHT) + "/>\n";
    out += text_at(x + 6, y + 14, TEST_CATALOGUE[test].label, "small");
    const test_summary* summary = run_record_test(record, test);
    // A test that was cancelled may have samples, but it has no figure: it is drawn as none.
    const char* missing = summary == nullptr       ? "not chosen"
                          : summary->measured == 0 ? "no measurement"
                                                   : nullptr;
    // Both maxima are needed before a point can be placed, so the samples are read once here and
    // again for the lines.
    double highest = 0.0;
    // At least one second, so that dividing by it below is defined even for a duration of 0.
    // Samples later than the set duration stretch the axis.
    double longest = std::max(1, record.settings.duration_s);
    for (const throughput_sample& s : record.samples) {
        if (s.test != test) continue;
        highest = std::max(highest, s.mbps);
        longest = std::max(longest, s.t_s);
    }
    // Samples that are all 0 also count as none, which keeps round_top from being called with 0. A
    // reason found earlier is kept.
    if (missing == nullptr && highest <= 0.0) missing = "no samples";
    if (missing != nullptr) {
        out +=
            text_at(x + CHART_WIDTH / 2.0, y + CHART_HEIGHT / 2.0 + 4, missing, "none", "middle");
        return out + "</g>\n";
    }
    double top = round_top(highest);
    out +=
        text_at(x + CHART_WIDTH - 6, y + 14, "peak " + fixed(highest, 1) + " MB/s", "small", "end");
    // The left margin of 40 holds the tick labels, and 26 pixels at the top hold the name and the
    // peak. This leaves a plot of 176 by 76 pixels.
    double left = x + 40, bottom = y + CHART_HEIGHT - 18, plot_w = CHART_WIDTH - 46,
           plot_h = CHART_HEIGHT - 44;
    // Three lines, at zero, half and the top. Decimals are shown only for a top below 10: a top of
    // 5 gives 0.0, 2.5 and 5.0, a top of 10 gives 0, 5 and 10.
    for (int step = 0; step <= 2; ++step) {
        double value = top * step / 2.0, at = bottom - value / top * plot_h;
        out += "<line class=\"" + std::string(step == 0 ? "axis" : "grid") + "\"" +
               attr("x1", left) + attr("y1", at) + attr("x2", left + plot_w) + attr("y2", at) +
               "/>\n";
        out += text_at(left - 4, at + 3.5, fixed(value, value < 10 && top < 10 ? 1 : 0), "tick",
                       "end");
    }
    out += "<line class=\"axis\"" + attr("x1", left) + attr("y1", bottom - plot_h) +
           attr("x2", left) + attr("y2", bottom) + "/>\n";
    out += text_at(left, y + CHART_HEIGHT - 5, "0 s", "tick", "middle");
    out += text_at(left + plot_w, y + CHART_HEIGHT - 5, fixed(longest, longest < 10 ? 1 : 0) + " s",
                   "tick", "end");
    int passes = static_cast<int>(record.passes.size());
    // Runs at least once, so that samples of pass 0 are drawn even when the record lists no
    // passes.
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        std::string points;
        // The points join in the order of the samples, so those of one pass have to be in order of
        // time. SVG's y grows downwards, hence the subtraction: with a top of 500, a sample of 250
        // lies 38 pixels above the bottom.
        for (const throughput_sample& s : record.samples) {
            if (s.test != test || s.pass != pass) continue;
            points += fixed(left + s.t_s / longest * plot_w, 1) + "," +
                      fixed(bottom - s.mbps / top * plot_h, 1) + " ";
        }
        if (points.empty()) continue;
        // Drops the space after the last point; the test for empty text has to come before it, as
        // pop_back on an empty string is undefined.
        points.pop_back();
        out += "<polyline class=\"line\" data-pass=\"" + std::to_string(pass) + "\" stroke=\"" +
               PASS_COLOURS[pass % 9] + "\" points=\"" + points + "\"/>\n";
    }
    return out + "</g>\n";
}

std::string pass_legend(int passes, double y) {
    std::string out;
    // Set from the right margin, 70 pixels for each pass: three passes start at 960 - 16 - 210 =
    // 734. The colours repeat after nine, as in chart(), so key and line agree.
    double x = WIDTH - 16 - passes * 70.0;
    for (int pass = 0; pass < passes; ++pass) {
        double at = x + pass * 70.0;
        out += "<line class=\"key\"" + attr("x1", at) + attr("y1", y - 4) + attr("x2", at + 18) +
               attr("y2", y - 4) + " stroke=\"" + PASS_COLOURS[pass % 9] + "\"/>\n";
        out += text_at(at + 22, y, "pass " + std::to_string(pass + 1), "small");
    }
    return out;
}

// Words to lines of at most width characters, for text that SVG does not wrap itself.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // The 1 is the space that would join the word to the line. A word longer than the width is
        // not cut and gets a line of its own. Sizes are in bytes, so text with multi-byte UTF-8
        // characters wraps earlier.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

constexpr int WARNING_LINE = 16;
constexpr size_t WARNING_CHARACTERS = 140;  // of the 12 px text across the picture

// The code and the text are wrapped together, and each warning starts on a new line.
std::vector<std::string> warning_lines(const run_record& record) {
    std::vector<std::string> out;
    for (const run_warning& w : record.warnings)
        for (const std::string& line : wrapped(w.code + ": " + w.text, WARNING_CHARACTERS))
            out.push_back(line);
    return out;
}

// The first line sits 34 below the top and the others 16 apart; the height in picture() reserves
// 30 plus 16 for each line and has to follow a change here.
std::string warnings_block(const std::vector<std::string>& lines, double top) {
    std::string out = "<g class=\"warnings\">\n";
    out += text_at(16, top + 14, "Warnings", "section");
    for (size_t i = 0; i < lines.size(); ++i)
        out += text_at(16, top + 34 + static_cast<double>(i) * WARNING_LINE, lines[i], "value");
    return out + "</g>\n";
}

std::string picture(const run_record& record, bool with_warnings) {
    // The layout is worked out from top to bottom before anything is written, because the opening
    // tag needs the full height.
    int charts_top = static_cast<int>(bar_y(TEST_COUNT - 1)) + BAR_ROW + 30;
    // Rounds up, so a last row that is not full still gets its height: nine tests in four columns
    // would take three rows.
    int rows = (TEST_COUNT + CHART_COLUMNS - 1) / CHART_COLUMNS;
    int warnings_top = charts_top + rows * (CHART_HEIGHT + CHART_GAP);
    std::vector<std::string> warnings =
        with_warnings ? warning_lines(record) : std::vector<std::string>();
    // Without warnings, or when the caller wants none drawn, the picture ends 10 pixels below the
    // charts. Two lines of warnings add 30 + 2 * 16 = 62.
    int height = warnings_top + 10 +
                 (warnings.empty() ? 0 : 30 + static_cast<int>(warnings.size()) * WARNING_LINE);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(WIDTH) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(WIDTH) +
           " " + std::to_string(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
    out += "<title>" + xml_escape(picture_title(record)) + "</title>\n";
    // The rules travel inside the picture, so it needs no other file. In the HTML export they
    // apply to the whole page, so a class added here can also match an element of the page.
    out +=
        "<style>"
        ".bg{fill:#ffffff}.head{fill:#f0f3f7}.title{font-size:20px;font-weight:bold;fill:#1b2733}"
        ".sub{font-size:13px;fill:#3d4b59}.section{font-size:14px;font-weight:bold;fill:#1b2733}"
        ".label{font-size:13px;fill:#1b2733}.value{font-size:12px;fill:#1b2733}"
        ".none{font-size:12px;fill:#8a96a3;font-style:italic}.small{font-size:11px;fill:#3d4b59}"
        ".frame{fill:#fafbfc;stroke:#d5dbe1}.line{fill:none;stroke-width:1.5;stroke-opacity:0.9}"
        ".spread{stroke:#1b2733;stroke-width:1.5}.axis{stroke:#b8c2cc;stroke-width:1}"
        ".grid{stroke:#e3e7eb;stroke-width:1}.key{stroke-width:3}"
        ".tick{font-size:10px;fill:#6b7784}.warn{font-size:13px;font-weight:bold;fill:#b3261e}"
        "</style>\n";
    // SVG paints in the order of the document, so the background has to come before the rest.
    out += "<rect class=\"bg\" x=\"0\" y=\"0\" width=\"100%\" height=\"100%\"/>\n";
    out += header(record);
    out += bars(record);
    int passes = static_cast<int>(record.passes.size());
    out += text_at(16, charts_top - 10,
                   passes > 1 ? "MB/s over each test's run time, one line per pass"
                              : "MB/s over each test's run time",
                   "section");
    if (passes > 1) out += pass_legend(passes, charts_top - 10);
    for (int test = 0; test < TEST_COUNT; ++test) {
        // The remainder gives the column and the quotient the row: test 5 is in the second column
        // of the second row, at x = 16 + 232 = 248.
        double x = 16 + (test % CHART_COLUMNS) * (CHART_WIDTH + CHART_GAP);
        double y = charts_top + (test / CHART_COLUMNS) * (CHART_HEIGHT + CHART_GAP);
        out += chart(record, test, x, y);
    }
    if (!warnings.empty()) out += warnings_block(warnings, warnings_top);
    return out + "</svg>\n";
}

}  // namespace

std::string render_svg(const run_record& record) {
    return picture(record, true);
}

// For an output that shows the warnings itself, as the HTML export does. The header's remark on a
// RAM-backed file system still appears when the record holds no warnings.
std::string render_svg_unwarned(const run_record& record) {
    return picture(record, false);
}
