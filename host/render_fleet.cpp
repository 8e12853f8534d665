// The fleet report in every format the runs have: text, CSV, Markdown, JSON, SVG and HTML.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fleet.h"
#include "render_text.h"
#include "text_width.h"

namespace {

using json = nlohmann::ordered_json;

// Only the plus has to be added, since a negative number brings its own minus: 12.34 gives
// "+12.3%", and zero counts as positive, "+0.0%".
std::string signed_pct(double pct) {
    return (pct >= 0 ? "+" : "") + fixed(pct, 1) + "%";
}

// "2026-01-02T03:04:05Z" as "2026-01-02 03:04": a row's date where space is short.
std::string short_when(const std::string& utc) {
    // Twenty characters with a T at index 10 identify the timestamp; characters 0 to 9 are the
    // date and 11 to 15 the hours and minutes. Other text, an empty string included, comes back
    // unchanged, so callers still escape the result.
    if (utc.size() == 20 && utc[10] == 'T') return utc.substr(0, 10) + " " + utc.substr(11, 5);
    return utc;
}

// Gives "2026-01-02T03:04:05Z" as "2026-01-02 03:04:05 UTC". Unlike short_when it also insists on
// the final Z, because the result names the time zone; text of another shape is returned as it is.
std::string long_when(const std::string& utc) {
    if (utc.size() == 20 && utc[10] == 'T' && utc[19] == 'Z')
        return utc.substr(0, 10) + " " + utc.substr(11, 8) + " UTC";
    return utc;
}

// One cell as a single phrase, such as "512.3 MB/s +4.1% !, 131000 IOPS, 30.5 µs", where " !"
// marks an outlier. It does not look at c.measured: the Markdown, wide SVG and HTML renderers test
// that first and write "-" themselves. The µ is UTF-8.
std::string figures_text(const fleet_cell& c) {
    return fixed(c.mbps, 1) + " MB/s " + signed_pct(c.diff_pct) + (c.outlier ? " !" : "") + ", " +
           fixed(c.iops, 0) + " IOPS, " + fixed(c.lat_us, 1) + " µs";
}

// The opening "(RAM)" repeats the mark that marked_name puts after a host's name, so the sentence
// serves as its legend. Keep the two spellings the same.
std::string memory_note() {
    return "(RAM): the directory is on a RAM-backed file system: these figures measure memory.";
}

// A member's name with its marks, for every format but JSON and CSV, which have fields for them.
std::string marked_name(const fleet_report& r, size_t m) {
    // shares is a zero-based index into r.shared, negative when the member shares nothing. The
    // mark counts from one, so index 0 is shown as "[S1]", the same number notes_of puts before
    // the matching sentence.
    const fleet_member& member = r.members[m];
    return member.name + (member.memory ? " (RAM)" : "") +
           (member.shares >= 0 ? " [S" + std::to_string(member.shares + 1) + "]" : "");
}

// Joins the bare names, without marks, of the members that an entry of r.shared lists by their
// index in r.members.
std::string names_of(const fleet_report& r, const fleet_shared& s) {
    std::string out;
    for (size_t m : s.members) out += (out.empty() ? "" : ", ") + r.members[m].name;
    return out;
}

// The lines under every table: round, rule, shared storage, memory and missing hosts, as plain
// sentences that each format escapes.
struct report_notes {
    std::string heading;             // the round and its hosts, empty without a round
    std::vector<std::string> flags;  // what to do about each flagged host
    std::vector<std::string> shared;
    // A flag rather than a sentence: each renderer that sees it set adds memory_note() in its own
    // markup.
    bool memory = false;
    std::vector<std::string> missing;  // "name: state: why"
};

// Gathers the report's remarks once, unescaped, so that the text, Markdown, SVG and HTML renderers
// word them alike and differ only in escaping and layout. JSON and CSV do not use it.
report_notes notes_of(const fleet_report& r) {
    report_notes n;
    if (!r.round.empty()) {
        // A full heading reads "Round 7, started 2026-01-02 03:04:05 UTC: 5 of 6 hosts with a
        // result". The start is dropped when unknown, and the count when the round has no number
        // of hosts.
        n.heading =
            "Round " + r.round +
            (r.round_started_utc.empty() ? "" : ", started " + long_when(r.round_started_utc));
        if (r.round_hosts > 0)
            n.heading += ": " + std::to_string(r.round_with_result) + " of " +
                         std::to_string(r.round_hosts) + " hosts with a result";
    }
    n.flags = fleet_flag_notes(r);
    // The number is the index plus one, matching the mark in marked_name; reordering or skipping
    // entries here would make the marks point at the wrong sentence.
    for (size_t i = 0; i < r.shared.size(); ++i)
        n.shared.push_back("[S" + std::to_string(i + 1) + "] " + names_of(r, r.shared[i]) +
                           " measured on one " + r.shared[i].what +
                           " at the same time: their figures measure each other. Measure them "
                           "one at a time (kvdiskbench_serial=1).");
    // One member on a RAM-backed file system is enough for the note; which ones they are is told
    // by the mark beside their names.
    for (const fleet_member& m : r.members) n.memory = n.memory || m.memory;
    for (const round_host& h : r.missing)
        n.missing.push_back(h.name + ": " + h.state + (h.why.empty() ? "" : ": " + h.why));
    return n;
}

// Writes one row per host and test, also for tests a host did not measure, then one "fleet median"
// row per test. All rows have the header's 13 fields, so a new column must be added in the header,
// the host rows and the median rows together.
std::string render_csv(const fleet_report& r) {
    std::string out =
        "host,run_id,started_utc,dir,test,mbps,diff_pct,outlier,iops,lat_us,round,memory_fs,"
        "shared_storage\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        const fleet_member& member = r.members[m];
        std::string shared = member.shares >= 0 ? r.shared[member.shares].what : "";
        for (size_t t = 0; t < r.tests.size(); ++t) {
            // Cells are addressed by the member's position and the test's position in r.tests.
            // That position is not the catalogue index: r.tests[t].test is, and it is what looks
            // up the key or label in TEST_CATALOGUE.
            const fleet_cell& c = r.cells[m][t];
            // When nothing was measured, the lone "," stands for two empty fields, first for mbps
            // and diff_pct, later for iops and lat_us. The columns after them stay in place, and a
            // missing figure is not mistaken for zero.
            out += csv_field(member.name) + "," + std::to_string(member.id) + "," +
                   csv_field(member.started_utc) + "," + csv_field(member.dir) + "," +
                   csv_field(TEST_CATALOGUE[r.tests[t].test].key) + "," +
                   (c.measured ? fixed(c.mbps, 2) + "," + fixed(c.diff_pct, 2) : std::string(",")) +
                   "," + (c.outlier ? "1" : "0") + "," +
                   (c.measured ? fixed(c.iops, 0) + "," + fixed(c.lat_us, 2) : std::string(",")) +
                   "," + csv_field(member.round) + "," + (member.memory ? "1" : "0") + "," +
                   csv_field(shared) + "\n";
        }
    }
    // Four commas after the name leave run_id, started_utc and dir empty; five after the median
    // leave diff_pct, outlier, iops and lat_us empty before the round; the last two close
    // memory_fs and shared_storage as empty fields.
    for (const fleet_test& t : r.tests)
        out += csv_field("fleet median") + ",,,," + csv_field(TEST_CATALOGUE[t.test].key) + "," +
               (t.hosts > 0 ? fixed(t.median, 2) : "") + ",,,,," + csv_field(r.round) + ",,\n";
    return out;
}

// Builds a table with a row per host and a closing median row, then the notes as list items and
// paragraphs. Texts from the report go through md_cell, while the catalogue's labels are written
// as they are.
std::string render_markdown(const fleet_report& r) {
    report_notes notes = notes_of(r);
    std::string out = notes.heading.empty() ? "" : md_cell(notes.heading) + "\n\n";
    out += "| Host | Started (UTC) |";
    // The delimiter row grows beside the header in the same loop, since a Markdown table needs as
    // many columns in one as in the other. "---:" aligns the test columns to the right.
    std::string rule = "|---|---|";
    for (const fleet_test& t : r.tests) {
        out += std::string(" ") + TEST_CATALOGUE[t.test].label + " |";
        rule += "---:|";
    }
    out += "\n" + rule + "\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        out += "| " + md_cell(marked_name(r, m)) + " | " +
               md_cell(short_when(r.members[m].started_utc)) + " |";
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            // Escaping comes before the bold marks are put round the text; the other way round
            // would expose the asterisks to md_cell as well.
            std::string text = c.measured ? md_cell(figures_text(c)) : "-";
            out += " " + (c.outlier ? "**" + text + "**" : text) + " |";
        }
        out += "\n";
    }
    out += "| *fleet median* | |";
    for (const fleet_test& t : r.tests)
        out += " " + (t.hosts > 0 ? fixed(t.median, 1) + " MB/s" : std::string("-")) + " |";
    out += "\n\n";
    for (const std::string& f : notes.flags) out += "- " + md_cell(f) + "\n";
    // After a list of flags an empty line is needed, or Markdown would read the rule as a
    // continuation of the last list item.
    out += (notes.flags.empty() ? "" : "\n") + md_cell(fleet_rule_text()) + "\n";
    for (const std::string& s : notes.shared) out += "\n" + md_cell(s) + "\n";
    if (notes.memory) out += "\n" + md_cell(memory_note()) + "\n";
    if (!notes.missing.empty()) {
        out += "\nWithout a result in this round:\n\n";
        for (const std::string& line : notes.missing) out += "- " + md_cell(line) + "\n";
    }
    return out;
}

// The form for programs: figures stay numbers, states have fields of their own instead of marks in
// the names, and the lists refer to each other by position. Keys appear in the order they are
// inserted, because json is the ordered variant here.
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
                         {"high_fence", t.high_fence},
                         {"spread_log", t.spread_log}});
    json hosts = json::array();
    for (size_t m = 0; m < r.members.size(); ++m) {
        const fleet_member& member = r.members[m];
        json cells = json::array();
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            json cell = {{"test", TEST_CATALOGUE[r.tests[t].test].key}, {"measured", c.measured}};
            // An unmeasured cell has no figure keys at all, rather than zeros; readers should look
            // at "measured" first. "outlier" is written in both cases.
            if (c.measured) {
                cell["mbps"] = c.mbps;
                // Rounds to two decimals but keeps a number: 12.3456 becomes 1234.56, then 1235,
                // then 12.35.
                cell["diff_pct"] = std::round(c.diff_pct * 100.0) / 100.0;
                cell["iops"] = c.iops;
                cell["lat_us"] = c.lat_us;
            }
            cell["outlier"] = c.outlier;
            cells.push_back(cell);
        }
        // "shares" is the zero-based index into the "shared" array below, not the one-based number
        // shown in "[S1]", and null when the member shares nothing. Both arms are wrapped in json
        // because a conditional needs one common type.
        hosts.push_back({{"name", member.name},
                         {"run_id", member.id},
                         {"host", member.host},
                         {"dir", member.dir},
                         {"started_utc", member.started_utc},
                         {"round", member.round},
                         {"outcome", run_outcome_name(member.outcome)},
                         {"memory_fs", member.memory},
                         {"shares", member.shares >= 0 ? json(member.shares) : json(nullptr)},
                         {"tests", cells}});
    }
    json missing = json::array();
    for (const round_host& h : r.missing)
        missing.push_back({{"name", h.name}, {"state", h.state}, {"why", h.why}});
    // Must keep the order of r.shared, since the hosts' "shares" values index into this array.
    // Hosts are listed by name here.
    json shared = json::array();
    for (const fleet_shared& s : r.shared) {
        json names = json::array();
        for (size_t m : s.members) names.push_back(r.members[m].name);
        shared.push_back({{"what", s.what}, {"hosts", names}});
    }
    // A report without a round has null for "round", and a missing start is null too, so that a
    // reader need not treat an empty string as a special value.
    json j = {{"tests", tests},
              {"hosts", hosts},
              {"older_left_out", r.older_left_out},
              {"rule", fleet_rule_text()},
              {"flags", fleet_flag_notes(r)},
              {"round", r.round.empty() ? json(nullptr) : json(r.round)},
              {"round_started_utc",
               r.round_started_utc.empty() ? json(nullptr) : json(r.round_started_utc)},
              {"round_hosts", r.round_hosts},
              {"round_with_result", r.round_with_result},
              {"missing", missing},
              {"shared", shared}};
    // Host names and reasons may hold bytes that are not valid UTF-8. With the replace handler
    // dump puts a replacement character there; with the default one it would throw and the report
    // would be lost. The false keeps non-ASCII characters unescaped.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Both SVG layouts share these classes: "bar" for an ordinary host, "off" for a flagged one,
// "median" for the dashed line. Inlined in the HTML page the rules apply to the whole page, so a
// class name used there too would pick them up.
constexpr const char* FLEET_SVG_STYLE =
    "<style>text{font-family:sans-serif;fill:#1b2733}.title{font-size:18px;font-weight:bold}"
    ".test{font-size:14px;font-weight:bold}.host{font-size:12px}.when{font-size:10px;fill:#"
    "6b7784}.value{font-size:11px}.note{font-size:12px}"
    ".bar{fill:#2f6db5}.off{fill:#c0392b}.median{stroke:#1b2733;stroke-width:2;stroke-"
    "dasharray:4 3}</style>\n";

// Leaves the svg element open: the caller appends the content and "</svg>". The viewBox equals the
// size, so one unit is one pixel until a page scales the picture. The white rectangle comes first
// because later elements are painted over it.
std::string svg_head(int width, int height) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) + "\">\n" + FLEET_SVG_STYLE +
           "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
}

// Declared here because the narrow picture needs it before its definition beside the text table's
// helpers.
std::string cut(const std::string& text, size_t width);

// The text in lines of at most `chars` characters, broken between words.
std::vector<std::string> wrapped(const std::string& text, size_t chars) {
    // Starts with one empty line, so empty text gives one empty line and lines.back() is valid
    // from the first word on.
    std::vector<std::string> lines(1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // The 1 is the joining space. With chars 7, "one two three" fills a line with "one two" (3
        // + 1 + 3 = 7) and moves "three" to the next. A word longer than chars is not broken but
        // gets a line to itself.
        if (!lines.back().empty() && text_width(lines.back()) + 1 + text_width(word) > chars)
            lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        start = end + 1;
    }
    return lines;
}

// For a narrow screen: per host its name and MB/s on one line and its bar under them, every text
// wrapped to the width, so that the picture is drawn at the size it is shown.
std::string render_fleet_svg_narrow(const fleet_report& r, int width) {
    constexpr int LEFT = 12, ROW = 32, BAR = 10, TITLE = 24, GAP = 14, LINE = 17;
    constexpr double NOTE_CHAR_PX = 6.6;  // a 12 px sans-serif character, with room to spare
    // At a width of 360 the area is 336 pixels and a line holds 336 / 6.6, so 50 characters.
    const int area = width - 2 * LEFT;
    const size_t chars = static_cast<size_t>(area / NOTE_CHAR_PX);
    report_notes notes = notes_of(r);
    std::vector<std::string> head =
        wrapped("best MB/s per test; dashed: the fleet's median; red: flagged" +
                    (notes.heading.empty() ? std::string() : ". " + notes.heading),
                chars);
    // The notes are wrapped before anything is drawn, because the number of lines decides the
    // height that svg_head writes at the very start.
    std::vector<std::string> foot;
    for (const std::string& f : notes.flags)
        for (const std::string& l : wrapped(f, chars)) foot.push_back(l);
    for (const std::string& sh : notes.shared)
        for (const std::string& l : wrapped(sh, chars)) foot.push_back(l);
    if (notes.memory)
        for (const std::string& l : wrapped(memory_note(), chars)) foot.push_back(l);
    if (!notes.missing.empty()) foot.push_back("Without a result in this round:");
    for (const std::string& m : notes.missing)
        for (const std::string& l : wrapped(m, chars)) foot.push_back(l);
    // The title takes the first 36 pixels, then come the wrapped head lines and 8 pixels of air:
    // two lines put the first panel at 36 + 34 + 8 = 78.
    const int top = 36 + LINE * static_cast<int>(head.size()) + 8;
    // A panel is its title, a row per host and a gap: three hosts take 24 + 96 + 14 = 134 pixels.
    // The height reserves one panel even without tests, and the start of the notes further down
    // uses the same expression; change them together.
    const int panel = TITLE + ROW * static_cast<int>(r.members.size()) + GAP;
    const int height = top + panel * static_cast<int>(std::max<size_t>(r.tests.size(), 1)) +
                       LINE * static_cast<int>(foot.size()) + 8;
    std::string out = svg_head(width, height);
    out += "<text x=\"" + std::to_string(LEFT) +
           "\" y=\"26\" class=\"title\">kvdiskbench fleet: " + std::to_string(r.members.size()) +
           " hosts</text>\n";
    int y = 36 + LINE - 4;
    // Captures y and out by reference, so each call writes one line and moves the baseline down
    // for the next. It serves the head lines first and, after y is set anew, the notes at the
    // foot.
    auto line_at = [&](const std::string& text, const char* cls) {
        out += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(y) + "\" class=\"" +
               cls + "\">" + xml_escape(text) + "</text>\n";
        y += LINE;
    };
    for (const std::string& l : head) line_at(l, "note");
    // About 20 characters stay free for the figures on the same line, the length of "1234.5 MB/s
    // +12.3% !". A line of 50 characters leaves 30 for the name; at 22 or fewer the name still
    // gets 4.
    const size_t name_chars = chars > 22 ? chars - 20 : 4;
    for (size_t t = 0; t < r.tests.size(); ++t) {
        const fleet_test& ft = r.tests[t];
        int panel_top = top + panel * static_cast<int>(t);
        // Each test has a scale of its own, so bars compare within a panel and not between panels.
        // The longest value spans the area: 672 MB/s on 336 pixels gives 0.5 pixels per MB/s. With
        // nothing above zero the scale is 0, which avoids the division.
        double largest = ft.median;
        for (const auto& row : r.cells) largest = std::max(largest, row[t].mbps);
        double scale = largest > 0 ? area / largest : 0.0;
        out += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(panel_top + 16) +
               "\" class=\"test\">" + TEST_CATALOGUE[ft.test].label +
               (ft.hosts > 0 ? ", median " + fixed(ft.median, 1) : std::string(", not measured")) +
               "</text>\n";
        for (size_t m = 0; m < r.members.size(); ++m) {
            const fleet_cell& c = r.cells[m][t];
            int row = panel_top + TITLE + ROW * static_cast<int>(m);
            out += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(row + 12) +
                   "\" class=\"host\">" + xml_escape(cut(marked_name(r, m), name_chars)) +
                   "</text>\n";
            // Anchored at its end to the right margin, on the baseline of the name, so figures of
            // different length line up and grow towards the name.
            out += "<text x=\"" + std::to_string(width - LEFT) + "\" y=\"" +
                   std::to_string(row + 12) + "\" class=\"value\" text-anchor=\"end\">" +
                   (c.measured ? fixed(c.mbps, 1) + " MB/s " + signed_pct(c.diff_pct) +
                                     (c.outlier ? " !" : "")
                               : std::string("-")) +
                   "</text>\n";
            // A measured result gets a bar of at least one pixel, so that a very slow host still
            // differs from one with no measurement, which has "-" and no bar.
            if (c.measured)
                out += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(row + 16) +
                       "\" width=\"" + fixed(std::max(1.0, c.mbps * scale), 1) + "\" height=\"" +
                       std::to_string(BAR) + "\" class=\"" + (c.outlier ? "off" : "bar") + "\"/>\n";
        }
        // The median crosses each bar, under its row's text, never through the figures.
        if (ft.hosts > 0) {
            std::string x = fixed(LEFT + ft.median * scale, 1);
            for (size_t m = 0; m < r.members.size(); ++m) {
                int row = panel_top + TITLE + ROW * static_cast<int>(m);
                // Drawn after the bars to lie on top of them. The bar covers row + 16 to row + 26,
                // and the line reaches two pixels beyond on both sides.
                out += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + std::to_string(row + 14) +
                       "\" y2=\"" + std::to_string(row + 16 + BAR + 2) + "\" class=\"median\"/>\n";
            }
        }
    }
    y = top + panel * static_cast<int>(std::max<size_t>(r.tests.size(), 1)) + LINE - 4;
    for (const std::string& l : foot) line_at(l, "note");
    return out + "</svg>\n";
}

// Per test one panel: a bar per host and the fleet's median as a line across them. Each value
// label starts right of both its bar and the median line, so that it never crosses the line.
std::string render_fleet_svg_wide(const fleet_report& r, const int WIDTH) {
    // Columns from left to right: names end at x 190, dates start at 198 and bars at 300. The bars
    // get WIDTH - 660, so 440 at 1100 pixels, ending at 740; 360 pixels stay for the value labels.
    // WIDTH must be above 660 for the bars to have any length.
    constexpr int NAME_END = 190, WHEN = 198, LABEL = 300, ROW = 18, BAR = 13, TITLE = 24, GAP = 16;
    // Room right of the bars for the value labels, at the export's 1100 px as before.
    const int AREA = WIDTH - 660;
    report_notes notes = notes_of(r);
    const int panel = TITLE + ROW * static_cast<int>(r.members.size()) + GAP;
    // Counts 20 pixels for each line that note() writes at the end, including the heading above
    // the missing hosts. Notes are not wrapped in this layout, so one note is one line; a new kind
    // of note must be counted here or it falls below the picture.
    const int foot =
        20 * static_cast<int>(notes.flags.size() + notes.shared.size() + notes.missing.size() +
                              (notes.memory ? 1 : 0) + (notes.missing.empty() ? 0 : 1));
    const int height = 80 + panel * static_cast<int>(std::max<size_t>(r.tests.size(), 1)) + foot;
    std::string out = svg_head(WIDTH, height);
    out += "<text x=\"16\" y=\"30\" class=\"title\">kvdiskbench fleet: " +
           std::to_string(r.members.size()) +
           " hosts, best MB/s per test; dashed: the fleet's median; red: flagged</text>\n";
    if (!notes.heading.empty())
        out += "<text x=\"16\" y=\"52\" class=\"note\">" + xml_escape(notes.heading) + "</text>\n";
    for (size_t t = 0; t < r.tests.size(); ++t) {
        const fleet_test& ft = r.tests[t];
        int top = 80 + panel * static_cast<int>(t);
        double largest = ft.median;
        for (const auto& row : r.cells) largest = std::max(largest, row[t].mbps);
        double scale = largest > 0 ? AREA / largest : 0.0;
        // The bars' offset and scale apply to the median as well, so a bar that ends on the line
        // has exactly the median's speed.
        double median_x = LABEL + ft.median * scale;
        out += "<text x=\"16\" y=\"" + std::to_string(top + 16) + "\" class=\"test\">" +
               TEST_CATALOGUE[ft.test].label +
               (ft.hosts > 0 ? ", median " + fixed(ft.median, 1) + " MB/s"
                             : std::string(", not measured")) +
               "</text>\n";
        for (size_t m = 0; m < r.members.size(); ++m) {
            const fleet_cell& c = r.cells[m][t];
            int y = top + TITLE + ROW * static_cast<int>(m);
            out += "<text x=\"" + std::to_string(NAME_END) + "\" y=\"" + std::to_string(y + 11) +
                   "\" class=\"host\" text-anchor=\"end\">" + xml_escape(marked_name(r, m)) +
                   "</text>\n";
            out += "<text x=\"" + std::to_string(WHEN) + "\" y=\"" + std::to_string(y + 11) +
                   "\" class=\"when\">" + xml_escape(short_when(r.members[m].started_utc)) +
                   "</text>\n";
            double end = LABEL;
            if (c.measured) {
                double width = std::max(1.0, c.mbps * scale);
                end = LABEL + width;
                out += "<rect x=\"" + std::to_string(LABEL) + "\" y=\"" + std::to_string(y) +
                       "\" width=\"" + fixed(width, 1) + "\" height=\"" + std::to_string(BAR) +
                       "\" class=\"" + (c.outlier ? "off" : "bar") + "\"/>\n";
            }
            // With 0.5 pixels per MB/s and a median of 600, the line is at x 600. A host at 400
            // MB/s has its bar end at 500, yet its label starts at 606; one at 880 ends at 740 and
            // is labelled at 746. Without a median only the bar counts.
            double x = std::max(end, ft.hosts > 0 ? median_x : 0.0) + 6;
            out += "<text x=\"" + fixed(x, 1) + "\" y=\"" + std::to_string(y + 11) +
                   "\" class=\"value\">" + xml_escape(c.measured ? figures_text(c) : "-") +
                   "</text>\n";
        }
        // One line across all the rows, drawn after the bars so that they do not hide it. With no
        // measuring host there is no median to show.
        if (ft.hosts > 0)
            out += "<line x1=\"" + fixed(median_x, 1) + "\" x2=\"" + fixed(median_x, 1) +
                   "\" y1=\"" + std::to_string(top + TITLE - 3) + "\" y2=\"" +
                   std::to_string(top + TITLE + ROW * static_cast<int>(r.members.size())) +
                   "\" class=\"median\"/>\n";
    }
    // The first baseline lies where the last panel ends; the panel's gap keeps it clear of the
    // last row.
    int y = 80 + panel * static_cast<int>(std::max<size_t>(r.tests.size(), 1));
    auto note = [&](const std::string& text) {
        out += "<text x=\"16\" y=\"" + std::to_string(y) + "\" class=\"note\">" + xml_escape(text) +
               "</text>\n";
        y += 20;
    };
    for (const std::string& f : notes.flags) note(f);
    for (const std::string& s : notes.shared) note(s);
    if (notes.memory) note(memory_note());
    if (!notes.missing.empty()) note("Without a result in this round:");
    for (const std::string& line : notes.missing) note(line);
    return out + "</svg>\n";
}

// Puts the picture and the table into one page that loads nothing from outside: the styles and the
// SVG are inline. The table repeats the figures as text and adds the run's number.
std::string render_fleet_html(const fleet_report& r) {
    report_notes notes = notes_of(r);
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
    if (!notes.heading.empty()) out += "<p>" + xml_escape(notes.heading) + "</p>\n";
    std::string svg = render_fleet_svg(r, FLEET_SVG_WIDTH);
    // Drops the XML declaration, which has no place inside an HTML body. svg_head always writes
    // "<svg", so the search finds it.
    out += svg.substr(svg.find("<svg"));
    out += "<table>\n<tr><th>Host</th><th>Run</th><th>Started (UTC)</th>";
    for (const fleet_test& t : r.tests)
        out += std::string("<th>") + TEST_CATALOGUE[t.test].label + "</th>";
    out += "</tr>\n";
    for (size_t m = 0; m < r.members.size(); ++m) {
        out += "<tr><td>" + xml_escape(marked_name(r, m)) + "</td><td class=\"n\">" +
               std::to_string(r.members[m].id) + "</td><td>" +
               xml_escape(short_when(r.members[m].started_utc)) + "</td>";
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            out += std::string("<td class=\"n") + (c.outlier ? " off" : "") + "\">" +
                   xml_escape(c.measured ? figures_text(c) : "-") + "</td>";
        }
        out += "</tr>\n";
    }
    // Two empty cells stand under the Run and Started columns, so the medians fall under their
    // tests.
    out += "<tr><th>Fleet median</th><td></td><td></td>";
    for (const fleet_test& t : r.tests)
        out += "<td class=\"n\">" +
               (t.hosts > 0 ? fixed(t.median, 1) + " MB/s" : std::string("-")) + "</td>";
    out += "</tr>\n</table>\n";
    for (const std::string& f : notes.flags)
        out += "<p><strong>" + xml_escape(f) + "</strong></p>\n";
    out += "<p>" + xml_escape(fleet_rule_text()) + "</p>\n";
    for (const std::string& s : notes.shared) out += "<p>" + xml_escape(s) + "</p>\n";
    if (notes.memory) out += "<p>" + xml_escape(memory_note()) + "</p>\n";
    if (!notes.missing.empty()) {
        out += "<h2>Without a result in this round</h2>\n<ul>\n";
        for (const std::string& line : notes.missing) out += "<li>" + xml_escape(line) + "</li>\n";
        out += "</ul>\n";
    }
    return out + "</body>\n</html>\n";
}

// One test's column in the text table: MB/s, the difference with its flag, IOPS and latency.
constexpr size_t MBPS_W = 8, DIFF_W = 9, IOPS_W = 9, LAT_W = 9;
// The column widths and the single spaces between them: 8 + 1 + 9 + 1 + 9 + 1 + 9 = 38. text_cell,
// the header lines and the median row must all fill this width, or the table's columns drift
// apart.
constexpr size_t CELL_W = MBPS_W + 1 + DIFF_W + 1 + IOPS_W + 1 + LAT_W;

// A test without a measurement shows one "-" at the right edge of the whole cell. Otherwise the
// difference ends in " !" or in two spaces, so that the percent signs stay in line whether a host
// is flagged or not.
std::string text_cell(const fleet_cell& c) {
    if (!c.measured) return pad_left("-", CELL_W);
    return pad_left(fixed(c.mbps, 1), MBPS_W) + " " +
           pad_left(signed_pct(c.diff_pct) + (c.outlier ? " !" : "  "), DIFF_W) + " " +
           pad_left(fixed(c.iops, 0), IOPS_W) + " " + pad_left(fixed(c.lat_us, 1), LAT_W);
}

// The text cut to width characters, its end replaced by "~".
std::string cut(const std::string& text, size_t width) {
    if (text_width(text) <= width) return text;
    std::string out;
    size_t kept = 0;
    // Stops one character short of the width to leave room for the "~": "kvhost01" cut to 5 gives
    // "kvho~". It advances by whole UTF-8 characters, since cutting inside one would leave invalid
    // bytes in the SVG or on the terminal.
    for (size_t i = 0; i < text.size() && kept + 1 < width;) {
        size_t n = utf8_length_at(text, i);
        out += text.substr(i, n);
        i += n;
        ++kept;
    }
    return out + "~";
}

}  // namespace

// Widths below FLEET_SVG_NARROW get the stacked layout; that width itself and wider ones get the
// one with names, dates and bars side by side.
std::string render_fleet_svg(const fleet_report& report, int width) {
    return width < FLEET_SVG_NARROW ? render_fleet_svg_narrow(report, width)
                                    : render_fleet_svg_wide(report, width);
}

// The limits are computed from the constants, so the sentence follows when they change. They are
// symmetric in logarithms, not in percent: with a floor of 5 % and 3 spreads, for instance, the
// factor is 1.05 cubed, about 1.158, which means 15.8 % above but only 13.6 % below.
std::string fleet_rule_text() {
    const double floor = std::log1p(FLEET_SPREAD_FLOOR_PCT / 100.0);
    return "Flagged (!): a host far from the rest of the fleet in a test that " +
           std::to_string(FLEET_FEWEST_TO_JUDGE) +
           " or more hosts measured: in a fleet of equal disks, more than " +
           fixed((1.0 - std::exp(-FLEET_SPREADS * floor)) * 100.0, 1) + "% below or " +
           fixed((std::exp(FLEET_SPREADS * floor) - 1.0) * 100.0, 1) +
           "% above the fleet's median, and further where the fleet's disks differ more.";
}

// Gives at most two sentences per host, one collecting the tests in which it was too slow and one
// those in which it was too fast. The sentences use plain names and are unescaped, so each format
// has to escape them.
std::vector<std::string> fleet_flag_notes(const fleet_report& r) {
    std::vector<std::string> out;
    for (size_t m = 0; m < r.members.size(); ++m) {
        std::string slow, fast;
        for (size_t t = 0; t < r.tests.size(); ++t) {
            const fleet_cell& c = r.cells[m][t];
            if (!c.outlier) continue;
            std::string& list = c.low ? slow : fast;
            // The right side is built before the append, so both list.empty() tests see the list
            // as it was. Only the first entry names the median: "41% slower than the fleet's
            // median in A, 30% slower in B". The sign is dropped because the word gives the
            // direction.
            list += std::string(list.empty() ? "" : ", ") + fixed(std::fabs(c.diff_pct), 0) + "% " +
                    (c.low ? "slower" : "faster") +
                    (list.empty() ? " than the fleet's median" : "") + " in " +
                    TEST_CATALOGUE[r.tests[t].test].label;
        }
        const std::string& name = r.members[m].name;
        if (!slow.empty()) out.push_back(name + " is " + slow + ": look at it.");
        // Faster than its peers is as suspect: a cache or memory answers faster than a disk.
        if (!fast.empty())
            out.push_back(name + " is " + fast + ": check that it measured its disk, not a cache.");
    }
    return out;
}

// columns is the terminal's width in characters, and 0 means no limit. A report without members
// has no table, but its round, shared storage and missing hosts are still told.
std::string render_fleet_text(const fleet_report& r, size_t columns) {
    report_notes notes = notes_of(r);
    std::string out = notes.heading.empty() ? "" : terminal_text(notes.heading) + "\n\n";
    if (r.members.empty()) out += "No runs chosen.\n";
    // The names are made fit for the terminal before they are measured, because the padding must
    // match the text as printed.
    std::vector<std::string> names;
    for (size_t m = 0; m < r.members.size(); ++m) names.push_back(terminal_text(marked_name(r, m)));
    // Twelve characters is the length of "fleet median", the label in the last row.
    size_t name_width = 12;
    for (const std::string& name : names) name_width = std::max(name_width, text_width(name));
    constexpr size_t WHEN_W = 16, SEP = 2;
    // A narrow terminal loses the test columns from the last; the names are cut only when not
    // even one test column fits beside them.
    size_t shown = r.tests.size();
    // With 12-character names the table takes 30 characters plus 40 per test, so 80 columns hold
    // one test (70) and not two (110). At least one test stays, if there are any.
    if (columns > 0) {
        auto needed = [&](size_t tests) {
            return name_width + SEP + WHEN_W + tests * (SEP + CELL_W);
        };
        while (shown > 1 && needed(shown) > columns) --shown;
        // A 30-character name with one test needs 88, so in 80 columns the rest takes 58 and the
        // name gets 22. The comparison before the subtraction keeps the unsigned difference from
        // wrapping round, and below 8 the name is not cut, even if lines then exceed the terminal.
        if (needed(shown) > columns) {
            size_t rest = needed(shown) - name_width;
            name_width = std::max<size_t>(8, columns > rest ? columns - rest : 0);
            for (std::string& name : names) name = cut(name, name_width);
        }
    }
    if (!r.members.empty()) {
        // The two literal spaces between columns are the SEP that the width calculation counts.
        out += pad_right("Host", name_width) + "  " + pad_right("Started (UTC)", WHEN_W);
        for (size_t t = 0; t < shown; ++t)
            out += "  " + pad_left(TEST_CATALOGUE[r.tests[t].test].label, CELL_W);
        out += "\n" + std::string(name_width + SEP + WHEN_W, ' ');
        for (size_t t = 0; t < shown; ++t)
            out += "  " + pad_left("MB/s", MBPS_W) + " " + pad_left("vs median", DIFF_W) + " " +
                   pad_left("IOPS", IOPS_W) + " " + pad_left("µs", LAT_W);
        out += "\n";
    }
    for (size_t m = 0; m < r.members.size(); ++m) {
        out += pad_right(names[m], name_width) + "  " +
               pad_right(short_when(r.members[m].started_utc), WHEN_W);
        for (size_t t = 0; t < shown; ++t) out += "  " + text_cell(r.cells[m][t]);
        out += "\n";
    }
    if (!r.members.empty()) {
        std::string median = pad_right("fleet median", name_width + SEP + WHEN_W);
        for (size_t t = 0; t < shown; ++t) {
            const fleet_test& ft = r.tests[t];
            // Right-aligned within the MB/s column and then filled to the whole cell, so the
            // median stands under the speeds and the next test starts in its place.
            median +=
                "  " +
                pad_right(pad_left(ft.hosts > 0 ? fixed(ft.median, 1) : std::string("-"), MBPS_W),
                          CELL_W);
        }
        // The last cell's padding is trimmed so that the line does not end in blanks; the label
        // guarantees that a character remains to be found.
        out += median.substr(0, median.find_last_not_of(' ') + 1) +
               "\n\nBest pass of each run: MB/s, its difference from the fleet's median, IOPS and "
               "mean latency.\n";
        for (const std::string& f : notes.flags) out += terminal_text(f) + "\n";
        out += fleet_rule_text() + "\n";
    }
    // Names the tests whose columns were dropped, so that a narrow table is not taken for the full
    // report.
    if (shown < r.tests.size()) {
        std::string left;
        for (size_t t = shown; t < r.tests.size(); ++t)
            left += (left.empty() ? "" : ", ") + std::string(TEST_CATALOGUE[r.tests[t].test].label);
        out += "Left out for the terminal's width: " + left +
               " (a wider terminal or --format csv shows them).\n";
    }
    if (r.older_left_out > 0)
        out += std::to_string(r.older_left_out) + " older run" +
               (r.older_left_out == 1 ? "" : "s") + " of the same host and directory left out.\n";
    for (const std::string& s : notes.shared) out += terminal_text(s) + "\n";
    if (notes.memory) out += memory_note() + "\n";
    if (!notes.missing.empty()) {
        out += "\nWithout a result in this round:\n";
        for (const std::string& line : notes.missing) out += "  " + terminal_text(line) + "\n";
    }
    return out;
}

// JSON leaves the switch and is rendered after it, so the function returns a report whatever value
// it is given. There is no default label, which lets a compiler that warns about unhandled
// enumerators point here when a format is added.
std::string render_fleet(const fleet_report& report, render_format format) {
    switch (format) {
        case render_format::json:
            break;
        case render_format::csv:
            return render_csv(report);
        case render_format::markdown:
            return render_markdown(report);
        case render_format::svg:
            return render_fleet_svg(report, FLEET_SVG_WIDTH);
        case render_format::html:
            return render_fleet_html(report);
        case render_format::openmetrics:
            break;  // metrics are each host's own: the hosts refuse this format for a fleet
    }
    return render_fleet_json(report);
}
