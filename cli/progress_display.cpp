// Draws the progress line from the progress report and the time the running step has taken.
#include "progress_display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

#include "console.h"
#include "kelvoran/diskbench.h"
#include "text_width.h"

namespace {

constexpr int BAR_MAX = 24;
constexpr int BAR_MIN = 10;
constexpr size_t STEP_WIDTH = 23;  // room for "8/8 RND4K Q32T1 Write", the longest step text
constexpr int COLUMNS_UNKNOWN = 80;
// The share of the bar the library gives the preparation.
constexpr double PREPARATION_PERCENT = 10.0;

std::string format(const char* pattern, double value) {
    char text[48];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

int chosen_count(int test_mask) {
    return std::popcount(static_cast<unsigned>(test_mask) & 0xFFU);
}

// Chosen tests before test_index, in the catalogue order of the mask bits.
int chosen_before(int test_mask, int test_index) {
    unsigned below = static_cast<unsigned>(test_mask) & ((1U << test_index) - 1U) & 0xFFU;
    return std::popcount(below);
}

bool is_test(const progress_report& report) {
    return report.state == DISKBENCH_RUNNING && report.test_index >= 0 && report.test_index <= 7;
}

std::string step_text(const progress_display& display, const progress_report& report) {
    if (report.state == DISKBENCH_PREPARING) return "Preparing test file";
    if (is_test(report))
        return std::to_string(chosen_before(display.test_mask, report.test_index) + 1) + "/" +
               std::to_string(chosen_count(display.test_mask)) + " " + report.current_test;
    switch (report.state) {
        case DISKBENCH_DONE:
            return "Finished";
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

line_parts parts_of(const progress_display& display, const progress_report& report,
                    double step_seconds) {
    line_parts parts;
    parts.step = step_text(display, report);
    double duration = display.duration_ms / 1000.0;
    int total = chosen_count(display.test_mask);
    if (is_test(report)) {
        int before = chosen_before(display.test_mask, report.test_index);
        double share = std::min(1.0, step_seconds / duration);
        parts.percent = PREPARATION_PERCENT +
                        (100.0 - PREPARATION_PERCENT) * (before + share) / std::max(1, total);
        parts.rate = format("%.1f MB/s", report.live_mbps);
        parts.test_left = clock_text(duration - step_seconds);
        parts.run_left = clock_text((total - before) * duration - step_seconds);
    } else if (report.state == DISKBENCH_PREPARING) {
        parts.percent = report.percent;
        double done = report.percent / PREPARATION_PERCENT;  // share of the preparation
        // The preparation's own pace tells its time left once a little of it is behind.
        if (done > 0.02 && step_seconds > 0.5)
            parts.run_left = clock_text(step_seconds * (1.0 - done) / done + total * duration);
    } else {
        parts.percent = report.state == DISKBENCH_IDLE ? 0.0 : report.percent;
    }
    parts.percent = std::clamp(parts.percent, 0.0, 100.0);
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

void erase(progress_display& display) {
    if (display.drawn.empty()) return;
    std::fprintf(display.out, "\r%s\r", std::string(text_width(display.drawn), ' ').c_str());
    display.drawn.clear();
}

// The terminal line for a report, seconds after its step began, made to fit in columns
// characters: the parts that matter least go first when the room is short.
std::string progress_line(const progress_display& display, const progress_report& report,
                          double step_seconds, int columns) {
    line_parts parts = parts_of(display, report, step_seconds);
    // The last column stays free: a character there would move the cursor to the next row on
    // some terminals.
    size_t room = static_cast<size_t>(std::max(1, columns - 1));
    std::string percent = pad_left(format("%.1f%%", parts.percent), 6);
    std::string rate = parts.rate.empty() ? "" : "  " + pad_left(parts.rate, 12);
    std::string left;
    if (!parts.run_left.empty())
        left = parts.test_left.empty() ? "  " + parts.run_left + " left"
                                       : "  left " + parts.test_left + ", all " + parts.run_left;
    std::string short_left = parts.run_left.empty() ? "" : "  " + parts.run_left + " left";

    // From the fullest line to the barest, the first that fits.
    struct choice {
        bool padded_step;
        std::string rate;
        std::string left;
        bool bar;
    };
    const std::vector<choice> choices = {
        {true, rate, left, true},        {false, rate, left, true},
        {false, rate, short_left, true}, {false, "", short_left, true},
        {false, "", short_left, false},  {false, "", "", false},
    };
    for (const choice& c : choices) {
        std::string step = c.padded_step ? pad_right(parts.step, STEP_WIDTH) : parts.step;
        std::string text = percent + "  " + step + c.rate + c.left;
        if (!c.bar) {
            if (text_width(text) <= room) return text;
            continue;
        }
        size_t rest = text_width(text) + 3;  // the brackets and the space after them
        if (rest + BAR_MIN > room) continue;
        int width = static_cast<int>(std::min<size_t>(BAR_MAX, room - rest));
        return bar(parts.percent, width) + text;
    }
    return cut_to(percent + "  " + parts.step, room);
}

// Draws the terminal line for a report, seconds after its step began, over the one on screen.
void draw(progress_display& display, const progress_report& report, double step_seconds) {
    int columns = terminal_columns(display.out);
    std::string line = progress_line(display, report, step_seconds, columns);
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

void progress_display_show(progress_display& display, const progress_report& report) {
    if (!display.shown) return;
    auto now = std::chrono::steady_clock::now();
    if (report.state != display.step_state || report.test_index != display.step_index) {
        display.step_state = report.state;
        display.step_index = report.test_index;
        display.step_began = now;
    }
    if (display.redraw) {
        if (report.state == DISKBENCH_PREPARING) {
            display.drawn_index = -1;
        } else if (is_test(report)) {
            // A short preparation can begin and end between two redraws, also that of a later
            // pass (the tests start over); it still took place, first, and the line names it.
            if (display.drawn_index == -2 || report.test_index < display.drawn_index) {
                progress_report preparing = report;
                preparing.state = DISKBENCH_PREPARING;
                preparing.percent = PREPARATION_PERCENT;
                draw(display, preparing, 0.0);
            }
            display.drawn_index = report.test_index;
        }
        draw(display, report, std::chrono::duration<double>(now - display.step_began).count());
        return;
    }
    bool new_step = report.state == DISKBENCH_PREPARING
                        ? display.announced_state != DISKBENCH_PREPARING
                        : is_test(report) && report.test_index != display.announced_index;
    if (!new_step) return;
    // A short preparation can begin and end between two polls; it still took place, first.
    bool preparation_unseen = report.state != DISKBENCH_PREPARING &&
                              display.announced_state != DISKBENCH_PREPARING &&
                              (display.announced_index < 0 || report.test_index <= display.announced_index);
    if (preparation_unseen) {
        progress_report preparing = report;
        preparing.state = DISKBENCH_PREPARING;
        std::fprintf(display.out, "%s\n", step_text(display, preparing).c_str());
    }
    display.announced_state = report.state;
    display.announced_index = report.test_index;
    std::fprintf(display.out, "%s\n", step_text(display, report).c_str());
    std::fflush(display.out);
}

void progress_display_note(progress_display& display, const std::string& message) {
    std::string line = display.drawn;
    erase(display);
    std::fprintf(display.out, "%s\n", message.c_str());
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
