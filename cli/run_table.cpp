// The table of a run over its passes.
#include "run_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "library_reports.h"
#include "render.h"
#include "result_table.h"
#include "text.h"
#include "text_width.h"

// Prints a stored run in one of two layouts. A single pass whose report reads without an error
// goes to the detailed read and write table; anything else becomes a summary with one row per
// test. In the summary, all cells are built as text first, then measured, then padded.
void run_table_print(std::FILE* out, const run_record& record, const std::string& given_dir,
                     bool colour) {
    // A stored record may come from another host: its texts are shown, never obeyed.
    std::string dir = terminal_text(given_dir);
    result_report single;
    // The size test comes first, so passes[0] is read only when it exists. A report that cannot be
    // read, or that carries an error, falls through to the summary.
    if (record.passes.size() == 1 && result_report_read(record.passes[0].c_str(), single) &&
        single.error.empty()) {
        single.dir = dir;
        for (result_row& row : single.rows) row.test = terminal_text(row.test);
        result_table_print(out, single, colour);
        return;
    }
    const char* bold = colour ? BOLD : "";
    const char* plain = colour ? PLAIN : "";
    int passes = run_record_passes_measured(record);
    // Below three measured passes the third column shows the median instead of the range.
    bool spread = passes >= 3;
    std::fprintf(out, "%sDirectory %s, %s%s\n\n", bold, dir.c_str(),
                 record_settings_text(record).c_str(), plain);

    std::vector<std::vector<std::string>> rows{
        {"Test", "Best MB/s", spread ? "Spread MB/s" : "Median MB/s", "IOPS", "Lat µs", "Passes"}};
    for (const test_summary& s : record.summary) {
        if (s.measured == 0) {
            // The label comes from the catalogue by index, so s.test must be a valid index. The
            // row keeps all six cells to match the heading.
            rows.push_back({TEST_CATALOGUE[s.test].label, "-", "-", "-", "-", "0"});
            continue;
        }
        std::string middle = spread ? number("%.2f", s.mbps.min) + "–" + number("%.2f", s.mbps.max)
                                    : number("%.2f", s.mbps.median);
        rows.push_back({TEST_CATALOGUE[s.test].label, number("%.2f", s.mbps.best), middle,
                        number("%.0f", s.iops.best), number("%.1f", s.lat_us.best),
                        std::to_string(s.measured)});
    }
    // The heading is always row 0, so this holds even for an empty summary.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], text_width(row[c]));
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = pad_right(rows[r][0], widths[0]);
        for (size_t c = 1; c < rows[r].size(); ++c) line += "  " + pad_left(rows[r][c], widths[c]);
        // Colour codes go around the padded line, so they never count toward a width.
        std::fprintf(out, "%s%s%s\n", r == 0 ? bold : "", line.c_str(), r == 0 ? plain : "");
    }
    std::fprintf(out,
                 "\nBest of the passes; %s. IOPS and latency: of the pass with the best MB/s.\n",
                 spread ? "spread: the lowest and highest MB/s" : "median: of the passes' MB/s");
}
