// Draws the progress line from the progress report and the time the running step has taken.
#include "progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "console.h"
#include "kelvoran/diskbench.h"
#include "run_time_left.h"
#include "test_catalogue.h"
#include "text.h"
#include "text_width.h"

namespace {

// A wide terminal gets a longer bar, up to where more length no longer reads as more precision.
constexpr int BAR_MAX = 50;
constexpr int BAR_MIN = 10;
// Room at the line's end for the terminal's echo of Ctrl-C ("^C"), so that it stays on the line
// and is erased with it, and for the last column, where a character would move the cursor on.
constexpr int COLUMNS_KEPT = 3;
constexpr size_t RATE_WIDTH = std::string_view("  12345.6 MB/s").size();
// Room for the longest step text, "8/8 RND4K Q32T1 Write": a test's place among at most nine, then
// the longest label.
static_assert(TEST_COUNT < 10);
constexpr size_t STEP_WIDTH = std::string_view("8/8 ").size() + LABEL_WIDTH_MAX;
constexpr int COLUMNS_UNKNOWN = 80;

bool is_test(const progress_report& report) {
    return report.state == DISKBENCH_RUNNING && test_valid(report.test_index);
}

std::string step_text(const progress_display& display, const benchmark_progress& progress) {
    const progress_report& report = progress.report;
    // A later pass's session is claimed just before its preparation starts.
    bool preparing = report.state == DISKBENCH_PREPARING ||
                     (report.state == DISKBENCH_IDLE && progress.pass > 0);
    if (preparing) return "Preparing test file";
    if (is_test(report))
        return std::to_string(tests_chosen_before(display.test_mask, report.test_index) + 1) + "/" +
               std::to_string(tests_chosen(display.test_mask)) + " " + report.current_test;
    switch (report.state) {
        case DISKBENCH_DONE:
            if (progress.pass + 1 < progress.passes)
                return "Pass " + std::to_string(progress.pass + 1) + " of " +
                       std::to_string(progress.passes) + " done";
            return "Done";
        case DISKBENCH_CANCELLED:
            return "Cancelled";
        case DISKBENCH_ERROR:
            return "Failed";
        default:
            return "Starting";
    }
}

std::string clock_text(double seconds) {
    // Counted down as a clock does: 0:00 only once the time is out.
    long whole = static_cast<long>(std::ceil(std::max(0.0, seconds) - 1e-3));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

struct line_parts {
    double percent = 0.0;
    std::string step;
    std::string rate;       // empty outside a test
    std::string test_left;  // of the running test; empty outside a test
    std::string run_left;   // empty while it cannot be told
};

line_parts parts_of(const progress_display& display, const benchmark_progress& progress,
                    double step_seconds) {
    line_parts parts;
    parts.step = step_text(display, progress);
    run_time_estimate estimate = run_time_estimate_of(
        progress, display.test_mask, display.duration_ms, step_seconds, display.step.preparation_s);
    parts.percent = estimate.percent;
    if (is_test(progress.report)) parts.rate = number("%.1f MB/s", progress.report.live_mbps);
    if (estimate.test_left_s >= 0) parts.test_left = clock_text(estimate.test_left_s);
    if (estimate.run_left_s >= 0) parts.run_left = clock_text(estimate.run_left_s);
    return parts;
}

// Appended piece by piece: GCC 12 at -O3 sees a false overlap in "[" + std::string(...).
std::string bar(double percent, int width) {
    int filled = std::clamp(static_cast<int>(std::lround(percent * width / 100.0)), 0, width);
    std::string out;
    out.reserve(static_cast<size_t>(width) + 3);
    out += '[';
    out.append(static_cast<size_t>(filled), '#');
    out.append(static_cast<size_t>(width - filled), '.');
    out += "] ";
    return out;
}

std::string cut_to(const std::string& text, size_t width) {
    std::string out;
    size_t have = 0;
    for (char c : text) {
        bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && have == width) break;
        have += starts;
        out += c;
    }
    return out;
}

int terminal_columns(std::FILE* out) {
    int columns = console_columns(out);
    return columns > 0 ? columns : COLUMNS_UNKNOWN;
}

// With the columns kept after it: the terminal's echo of a Ctrl-C after the line goes with it.
void erase(progress_display& display) {
    if (display.drawn.empty()) return;
    size_t width = text_width(display.drawn) + COLUMNS_KEPT - 1;
    std::fprintf(display.out, "\r%s\r", std::string(width, ' ').c_str());
    display.drawn.clear();
}

// The terminal line for a report, seconds after its step began, made to fit in columns
// characters: the parts that matter least go first when the room is short. Which parts are shown,
// and how long the bar is, follow from the widest line of the run, so that the line keeps one
// width from the preparation through the tests.
std::string progress_line(const progress_display& display, const benchmark_progress& progress,
                          double step_seconds, int columns) {
    line_parts parts = parts_of(display, progress, step_seconds);
    size_t room = static_cast<size_t>(std::max(1, columns - COLUMNS_KEPT));
    std::string percent = pad_left(number("%.1f%%", parts.percent), 6);
    std::string rate = parts.rate.empty() ? "" : "  " + pad_left(parts.rate, 12);
    std::string left;
    if (!parts.run_left.empty())
        left = parts.test_left.empty() ? "  " + parts.run_left + " left"
                                       : "  left " + parts.test_left + ", all " + parts.run_left;
    std::string short_left = parts.run_left.empty() ? "" : "  " + parts.run_left + " left";
    // The widest times of the run: a test's at most 1:00, the whole run's from its tests.
    double tests_s = tests_chosen(display.test_mask) * display.duration_ms / 1000.0;
    size_t run_clock = std::max<size_t>(4, clock_text(progress.passes * tests_s).size());
    size_t left_width = std::string_view("  left 0:00, all ").size() + run_clock;
    size_t short_left_width = 2 + run_clock + std::string_view(" left").size();

    // From the fullest line to the barest, the first that fits; the last ones, for a narrow
    // terminal, let the step's text set the width.
    struct choice {
        bool padded;
        bool rate;
        int left;  // 2 the test's and the run's time, 1 the run's, 0 none
        bool bar;
    };
    constexpr choice CHOICES[] = {
        {true, true, 2, true},    {true, true, 1, true},    {true, false, 1, true},
        {true, false, 1, false},  {true, false, 0, false},  {false, false, 1, true},
        {false, false, 1, false}, {false, false, 0, false},
    };
    for (const choice& c : CHOICES) {
        size_t rate_w = c.rate ? RATE_WIDTH : 0;
        size_t left_w = c.left == 2 ? left_width : c.left == 1 ? short_left_width : 0;
        const std::string& left_text = c.left == 2 ? left : c.left == 1 ? short_left : parts.step;
        std::string text;
        size_t widest = 0;
        if (c.padded) {
            text = percent + "  " + pad_right(parts.step, STEP_WIDTH) +
                   pad_right(c.rate ? rate : "", rate_w) +
                   pad_right(c.left == 0 ? "" : left_text, left_w);
            widest = 6 + 2 + STEP_WIDTH + rate_w + left_w;
        } else {
            text = percent + "  " + parts.step + (c.left == 0 ? "" : left_text);
            widest = text_width(text);
        }
        if (!c.bar) {
            if (widest <= room) return text;
            continue;
        }
        size_t rest = widest + 3;  // the brackets and the space after them
        if (rest + BAR_MIN > room) continue;
        int width = static_cast<int>(std::min<size_t>(BAR_MAX, room - rest));
        return bar(parts.percent, width) + text;
    }
    return cut_to(percent + "  " + parts.step, room);
}

// Draws the terminal line for a report, seconds after its step began, over the one on screen.
void draw(progress_display& display, const benchmark_progress& progress, double step_seconds) {
    int columns = terminal_columns(display.out);
    std::string line = progress_line(display, progress, step_seconds, columns);
    if (line == display.drawn && columns == display.drawn_columns) return;
    std::string old = display.drawn;
    if (columns < display.drawn_columns && text_width(old) >= static_cast<size_t>(columns)) {
        // A narrower terminal has wrapped the old line onto more rows: clear them all.
        size_t rows = (text_width(old) - 1) / static_cast<size_t>(columns);
        if (rows > 0) std::fprintf(display.out, "\r\x1b[%zuA", rows);
        std::fprintf(display.out, "\r\x1b[J");
        old.clear();
    }
    // Padding the new line to the old one's width overwrites it without any escape sequence.
    std::fprintf(display.out, "\r%s", pad_right(line, text_width(old)).c_str());
    std::fflush(display.out);
    display.drawn = line;
    display.drawn_columns = columns;
}

}  // namespace

progress_display progress_display_open(std::FILE* out, bool terminal, bool quiet, int test_mask,
                                       int duration_ms) {
    progress_display display;
    display.out = out;
    display.shown = !quiet;
    display.redraw = terminal;
    display.test_mask = test_mask;
    display.duration_ms = duration_ms;
    return display;
}

void progress_display_show(progress_display& display, const benchmark_progress& progress) {
    if (!display.shown) return;
    const progress_report& report = progress.report;
    auto now = std::chrono::steady_clock::now();
    double step_s = step_clock_seconds(display.step, report, now);
    if (display.redraw) {
        if (report.state == DISKBENCH_PREPARING ||
            (report.state == DISKBENCH_IDLE && progress.pass > 0)) {
            display.prepared_pass = progress.pass;
        } else if (is_test(report) && display.prepared_pass != progress.pass) {
            // A short preparation can begin and end between two redraws; it still took place,
            // first, in every pass, and the line names it once as done.
            benchmark_progress preparing = progress;
            preparing.report.state = DISKBENCH_PREPARING;
            preparing.report.prep_pct = 100.0;
            draw(display, preparing, 0.0);
            display.prepared_pass = progress.pass;
        }
        draw(display, progress, step_s);
        return;
    }
    // Each pass runs its steps again, even where a poll missed the preparation between them.
    if (progress.pass != display.announced_pass) {
        display.announced_pass = progress.pass;
        display.announced_state = -1;
        display.announced_index = -1;
    }
    bool new_step = report.state == DISKBENCH_PREPARING
                        ? display.announced_state != DISKBENCH_PREPARING
                        : is_test(report) && report.test_index != display.announced_index;
    if (!new_step) return;
    // A short preparation can begin and end between two polls; it still took place, first.
    bool preparation_unseen =
        report.state != DISKBENCH_PREPARING && display.announced_state != DISKBENCH_PREPARING &&
        (display.announced_index < 0 || report.test_index <= display.announced_index);
    if (preparation_unseen) {
        benchmark_progress preparing = progress;
        preparing.report.state = DISKBENCH_PREPARING;
        std::fprintf(display.out, "%s\n", step_text(display, preparing).c_str());
    }
    display.announced_state = report.state;
    display.announced_index = report.test_index;
    std::fprintf(display.out, "%s\n", step_text(display, progress).c_str());
    std::fflush(display.out);
}

namespace {

// Broken between words to fit the terminal: a console breaks a long line wherever its width
// ends, in the middle of a word.
std::string wrapped(const std::string& message, size_t width) {
    std::string out, line;
    size_t start = 0;
    while (start <= message.size()) {
        size_t end = message.find(' ', start);
        if (end == std::string::npos) end = message.size();
        std::string word = message.substr(start, end - start);
        if (!line.empty() && text_width(line) + 1 + text_width(word) > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line;
}

}  // namespace

void progress_display_note(progress_display& display, const std::string& message) {
    std::string line = display.drawn;
    erase(display);
    std::string text =
        display.redraw ? wrapped(message, static_cast<size_t>(terminal_columns(display.out) - 1))
                       : message;
    std::fprintf(display.out, "%s\n", text.c_str());
    if (!line.empty()) {
        std::fprintf(display.out, "%s", line.c_str());
        display.drawn = line;
    }
    std::fflush(display.out);
}

void progress_display_close(progress_display& display) {
    erase(display);
    std::fflush(display.out);
}
