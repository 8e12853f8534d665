// Draws the progress line from the progress report.
#include "progress_display.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "kelvoran/diskbench.h"
#include "text_width.h"

namespace {

constexpr int BAR_WIDTH = 24;
constexpr size_t STEP_WIDTH = 23;  // room for "8/8 RND4K Q32T1 Write", the longest step text

std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// "3/8" for the third chosen test of eight, from the catalogue order of the mask bits.
std::string test_ordinal(int test_mask, int test_index) {
    unsigned chosen = static_cast<unsigned>(test_mask) & 0xFFU;
    unsigned up_to = chosen & ((2U << test_index) - 1U);
    return std::to_string(std::popcount(up_to)) + "/" + std::to_string(std::popcount(chosen));
}

bool is_test(const progress_report& report) {
    return report.state == DISKBENCH_RUNNING && report.test_index >= 0 && report.test_index <= 7;
}

std::string step_text(const progress_display& display, const progress_report& report) {
    if (report.state == DISKBENCH_PREPARING) return "Preparing test file";
    if (is_test(report))
        return test_ordinal(display.test_mask, report.test_index) + " " + report.current_test;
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

std::string terminal_line(const progress_display& display, const progress_report& report) {
    double percent = report.state == DISKBENCH_IDLE ? 0.0 : report.percent;
    if (percent < 0.0) percent = 0.0;
    if (percent > 100.0) percent = 100.0;
    int filled = static_cast<int>(std::lround(percent * BAR_WIDTH / 100.0));
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(BAR_WIDTH - filled), '.') + "] ";
    line += pad_left(format("%.1f%%", percent), 6) + "  ";
    line += pad_right(step_text(display, report), STEP_WIDTH);
    if (is_test(report)) line += pad_left(format("%.1f", report.live_mbps), 10) + " MB/s";
    return line;
}

void erase(progress_display& display) {
    if (display.drawn.empty()) return;
    std::fprintf(display.out, "\r%s\r", std::string(text_width(display.drawn), ' ').c_str());
    display.drawn.clear();
}

}  // namespace

progress_display progress_display_open(std::FILE* out, bool terminal, bool quiet, int test_mask) {
    progress_display display;
    display.out = out;
    display.shown = !quiet;
    display.redraw = terminal;
    display.test_mask = test_mask;
    return display;
}

void progress_display_show(progress_display& display, const progress_report& report) {
    if (!display.shown) return;
    if (display.redraw) {
        std::string line = terminal_line(display, report);
        if (line == display.drawn) return;
        // Padding the new line to the old one's width overwrites it without any escape sequence.
        std::fprintf(display.out, "\r%s", pad_right(line, text_width(display.drawn)).c_str());
        std::fflush(display.out);
        display.drawn = line;
        return;
    }
    bool new_step = report.state == DISKBENCH_PREPARING
                        ? display.announced_state != DISKBENCH_PREPARING
                        : is_test(report) && report.test_index != display.announced_index;
    if (!new_step) return;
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
