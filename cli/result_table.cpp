// Lays out the result table: a group heading per direction, then MB/s, IOPS and mean latency.
#include "result_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "text.h"
#include "text_width.h"

namespace {

// Prints a report as aligned text with a read side and a write side. Every figure is turned into
// text first, so that column widths can be measured over the heading and all rows before anything
// is padded. The group line, the heading and the rows then share those widths and gaps, which is
// what keeps them in line.
constexpr const char* GAP = "  ";
constexpr const char* GROUP_GAP = "    ";
constexpr int COLUMNS_PER_SIDE = 3;
const char* const COLUMN_NAMES[COLUMNS_PER_SIDE] = {"MB/s", "IOPS", "Lat µs"};

// The order must match COLUMN_NAMES. An unfinished test still yields three cells, since later code
// indexes every row by the heading's columns.
std::vector<std::string> cells(const test_figures& f) {
    if (!f.done) return {"-", "-", "-"};
    return {number("%.2f", f.mbps), number("%.0f", f.iops), number("%.1f", f.lat_us)};
}

// An odd column left over goes to the right: "Write" in 28 gets 11 spaces before it and 12 after.
std::string centred(const std::string& text, size_t width) {
    size_t have = text_width(text);
    size_t left = have < width ? (width - have) / 2 : 0;
    return pad_right(std::string(left, ' ') + text, width);
}

}  // namespace

void result_table_print(std::FILE* out, const result_report& report, bool colour) {
    const char* bold = colour ? BOLD : "";
    const char* plain = colour ? PLAIN : "";

    std::fprintf(out, "%sDirectory %s, test file %d MiB, %d s per test%s\n\n", bold,
                 report.dir.c_str(), report.file_size_mb, report.duration_ms / 1000, plain);

    // Cells per row: the name, then three read figures and three write figures.
    std::vector<std::vector<std::string>> rows;
    for (const result_row& row : report.rows) {
        std::vector<std::string> line{row.test};
        // Read comes before write, as in the group line below.
        for (const test_figures* side : {&row.read, &row.write}) {
            std::vector<std::string> figures = cells(*side);
            line.insert(line.end(), figures.begin(), figures.end());
        }
        rows.push_back(line);
    }
    std::vector<std::string> heading{"Test"};
    for (int side = 0; side < 2; ++side)
        heading.insert(heading.end(), COLUMN_NAMES, COLUMN_NAMES + 3);

    // Widths are counted by text_width, not in bytes, because "µ" takes more than one byte.
    std::vector<size_t> widths(heading.size());
    for (size_t c = 0; c < heading.size(); ++c) {
        widths[c] = text_width(heading[c]);
        for (const auto& row : rows) widths[c] = std::max(widths[c], text_width(row[c]));
    }
    // Room for the group headings and a visible difference between the figures' columns.
    for (size_t c = 1; c < widths.size(); ++c) widths[c] = std::max<size_t>(widths[c], 8);

    auto line_of = [&](const std::vector<std::string>& row) {
        std::string text = pad_right(row[0], widths[0]);
        for (size_t c = 1; c < row.size(); ++c) {
            // Columns 1 and 4 open a side and get the wider gap; the others get the narrow one.
            text += (c - 1) % COLUMNS_PER_SIDE == 0 ? GROUP_GAP : GAP;
            text += pad_left(row[c], widths[c]);
        }
        return text;
    };

    std::string groups = std::string(widths[0], ' ');
    for (int side = 0; side < 2; ++side) {
        // A side spans its three columns and the two gaps between them: at the minimum width, 3 *
        // 8 + 2 * 2 = 28. The wider gap before the side is added separately.
        size_t span = 2 * std::string(GAP).size();
        for (int c = 0; c < COLUMNS_PER_SIDE; ++c) span += widths[1 + side * COLUMNS_PER_SIDE + c];
        groups += GROUP_GAP + centred(side == 0 ? "Read" : "Write", span);
    }
    while (!groups.empty() && groups.back() == ' ') groups.pop_back();

    std::fprintf(out, "%s%s%s\n", bold, groups.c_str(), plain);
    std::fprintf(out, "%s%s%s\n", bold, line_of(heading).c_str(), plain);
    for (const auto& row : rows) std::fprintf(out, "%s\n", line_of(row).c_str());
}
