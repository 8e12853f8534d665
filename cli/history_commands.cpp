// history, show, compare, export and delete: each through the history store and the renderers.
#include "history_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "command_line.h"
#include "console.h"
#include "device_probe.h"
#include "exit_codes.h"
#include "output_file.h"
#include "output_format.h"
#include "render.h"
#include "run_table.h"
#include "text.h"
#include "text_width.h"

namespace {

// Prints stored runs, or writes one to a file, for commands that receive an open store and parsed
// options. list_runs queries the matching entries, picks the test columns, cleans the texts, fits
// the widths to the terminal and then prints the rows. Show, compare and export load full records
// by id through get_run and hand them to the renderers, while delete goes to the store directly. A
// store error becomes a message and an exit code through command_failed. The "-" returned here for
// a missing or unmeasured test also tells list_runs which columns would be empty.
std::string figure(const history_entry& e, int test) {
    for (const test_summary& s : e.summary) {
        if (s.test != test) continue;
        if (s.measured == 0) return "-";
        return fixed(s.mbps.best, 1);
    }
    return "-";
}

constexpr size_t TEST_COLUMN_WIDTH = 8;  // " 12345.6"
constexpr size_t DIR_MIN = 10;

// The text cut to width characters, its start replaced by "~": a path's end tells it apart.
std::string cut_left(const std::string& text, size_t width) {
    size_t chars = text_width(text);
    if (chars <= width) return text;
    // The extra 1 makes room for "~": 12 characters at width 10 skip 3, leaving 9 and the mark.
    size_t skip = chars - width + 1, at = 0;
    while (skip > 0 && at < text.size()) {
        // One step passes a whole UTF-8 character, its first byte and then the continuation bytes
        // (10xxxxxx), so that the cut cannot split one.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        --skip;
    }
    return "~" + text.substr(at);
}

std::string cut_right(const std::string& text, size_t width) {
    if (text_width(text) <= width) return text;
    size_t at = 0, kept = 0;
    // Stops one short of width to leave room for "~": at width 8, a text of 9 characters keeps 7.
    while (at < text.size() && kept + 1 < width) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++kept;
    }
    return text.substr(0, at) + "~";
}

// A run that did not end as done is marked after its passes, in the words of its record.
struct outcome_marker {
    run_outcome outcome;
    const char* mark;
};
// Row marks and the legend under the table both come from this array, so they agree; an outcome
// without an entry gets no mark.
constexpr outcome_marker OUTCOME_MARKERS[] = {{run_outcome::cancelled, "*"},
                                              {run_outcome::failed, "!"}};

const char* outcome_mark(run_outcome outcome) {
    for (const outcome_marker& m : OUTCOME_MARKERS)
        if (m.outcome == outcome) return m.mark;
    return "";
}

// "* cancelled, ! failed"
std::string outcome_legend() {
    std::string legend;
    for (const outcome_marker& m : OUTCOME_MARKERS)
        legend +=
            (legend.empty() ? "" : ", ") + std::string(m.mark) + " " + run_outcome_name(m.outcome);
    return legend;
}

}  // namespace

namespace {

bool absolute_path_text(const std::string& dir) {
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    return (!dir.empty() && slash(dir[0])) ||
           (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
            slash(dir[2]));
}

}  // namespace

// Columns for the tests that the listed runs measured, as many as the terminal's width leaves.
int list_runs(history_store& store, stored_run_options& options) {
    std::vector<history_entry> entries;
    store_result listed = history_query(store, options.filter, entries);
    if (!listed.ok()) return command_failed(listed.message);
    if (entries.empty()) {
        std::printf("No stored runs in %s\n", store.path.c_str());
        return EXIT_DONE;
    }
    std::vector<int> tests;
    for (int test = 0; test < TEST_COUNT; ++test)
        for (const history_entry& e : entries)
            if (figure(e, test) != "-") {
                tests.push_back(test);
                break;
            }
    // The texts of records from other hosts as a terminal may show them. The name a fleet gave a
    // run, else its host's own.
    bool labelled = false;
    for (history_entry& e : entries) {
        // A relative directory as the run resolved it: "." of two runs may be two places. One given
        // whole stays as given, where the record's copy may have lost a byte that is not UTF-8.
        if (!e.dir_resolved.empty() && !absolute_path_text(e.dir)) e.dir = e.dir_resolved;
        labelled = labelled || (!e.label.empty() && e.label != e.host);
        // A memory file system has no device to name: a short word says what was measured, where
        // the probe's sentence would be cut to nonsense.
        if (memory_file_system(e.fs_type)) e.device = "memory (" + e.fs_type + ")";
        for (std::string* text : {&e.label, &e.host, &e.device, &e.fs_type, &e.dir, &e.started_utc})
            *text = terminal_text(*text);
    }
    auto host_of = [](const history_entry& e) { return e.label.empty() ? e.host : e.label; };
    size_t device_w = 6, fs_w = 2, dir_w = 9, host_w = 4;
    for (const history_entry& e : entries) {
        host_w = std::max(host_w, std::min<size_t>(16, text_width(host_of(e))));
        device_w = std::max(device_w, std::min<size_t>(20, text_width(e.device)));
        fs_w = std::max(fs_w, std::min<size_t>(8, text_width(e.fs_type)));
        dir_w = std::max(dir_w, text_width(e.dir));
    }
    // A narrow terminal loses width in this order: the directory's start, the device and the file
    // system (both in 'show'), then the test columns from the last.
    size_t columns = console_is_terminal(stdout) ? static_cast<size_t>(console_columns(stdout)) : 0;
    bool show_device = true, show_fs = true;
    size_t shown = tests.size();
    auto fixed_width = [&] {
        return 5 + 2 + 16 + 1 + host_w + (show_device ? 1 + device_w : 0) +
               (show_fs ? 1 + fs_w : 0) + 1 + 1 + 5 + 1 + 6;
    };
    auto needed = [&] { return fixed_width() + DIR_MIN + shown * TEST_COLUMN_WIDTH; };
    if (columns > 0) {
        if (needed() > columns) show_device = false;
        if (needed() > columns) show_fs = false;
        while (shown > 0 && needed() > columns) --shown;
        size_t used = fixed_width() + shown * TEST_COLUMN_WIDTH;
        dir_w = std::max(DIR_MIN, std::min(dir_w, columns > used ? columns - used : 0));
    }
    std::string head =
        pad_left("ID", 5) + "  " + pad_right("Started (UTC)", 16) + " " + pad_right("Host", host_w);
    if (show_device) head += " " + pad_right("Device", device_w);
    if (show_fs) head += " " + pad_right("FS", fs_w);
    head += " " + pad_right("Directory", dir_w) + " " + pad_left("MiB", 5) + " " +
            pad_left("Passes", 6);
    for (size_t i = 0; i < shown; ++i)
        head += pad_left(TEST_CATALOGUE[tests[i]].column, TEST_COLUMN_WIDTH);
    std::printf("%s\n", head.c_str());
    for (const history_entry& e : entries) {
        std::string when = e.started_utc.size() >= 16
                               ? e.started_utc.substr(0, 10) + " " + e.started_utc.substr(11, 5)
                               : e.started_utc;
        std::string passes = std::to_string(e.passes) + outcome_mark(e.outcome);
        std::string line = pad_left(std::to_string(e.id), 5) + "  " + pad_right(when, 16) + " " +
                           pad_right(cut_right(host_of(e), host_w), host_w);
        if (show_device) line += " " + pad_right(cut_right(e.device, device_w), device_w);
        if (show_fs) line += " " + pad_right(cut_right(e.fs_type, fs_w), fs_w);
        line += " " + pad_right(cut_left(e.dir, dir_w), dir_w) + " " +
                pad_left(std::to_string(e.size_mib), 5) + " " + pad_left(passes, 6);
        for (size_t i = 0; i < shown; ++i) line += pad_left(figure(e, tests[i]), TEST_COLUMN_WIDTH);
        std::printf("%s\n", line.c_str());
    }
    std::printf("\nMB/s, best of the passes; %s.", outcome_legend().c_str());
    if (labelled)
        std::printf(
            "\nHost: the run's label (--label, or the fleet's name for its host) where it "
            "has one, else the host's own name.");
    if (shown < tests.size())
        std::printf(
            "\n%zu more test column%s did not fit the terminal; 'kvdiskbench show ID' has all.",
            tests.size() - shown, tests.size() - shown == 1 ? "" : "s");
    std::printf("\n");
    return EXIT_DONE;
}

namespace {

// On failure the message has already been printed, so callers just pass the code on.
int get_run(history_store& store, const std::string& id_text, run_record& record) {
    int64_t id = 0;
    run_id_parse(id_text, id);
    store_result got = history_get(store, id, record);
    return got.ok() ? EXIT_DONE : command_failed(got.message);
}

void print_run(const run_record& record) {
    const volume_info& v = record.volume;
    std::printf("Run %lld\n", static_cast<long long>(record.id));
    for (const record_fact& fact : record_facts(record))
        std::printf("%-14s %s\n", terminal_text(fact.name).c_str(),
                    terminal_text(fact.value).c_str());
    std::printf("\n");
    run_table_print(stdout, record, v.dir_resolved.empty() ? record.settings.dir : v.dir_resolved,
                    false);
    if (!record.warnings.empty()) std::printf("\n%s", warning_lines_text(record).c_str());
    if (record.settings.until_steady > 0) std::printf("\n%s", steady_lines_text(record).c_str());
    std::string costs = test_costs_text(record);
    if (!costs.empty()) std::printf("\n%s", costs.c_str());
}

}  // namespace

int show_run(history_store& store, stored_run_options& options) {
    run_record record;
    int code = get_run(store, options.ids[0], record);
    if (code == EXIT_DONE) print_run(record);
    return code;
}

int compare_runs(history_store& store, stored_run_options& options) {
    run_record a, b;
    int code = get_run(store, options.ids[0], a);
    // The second run is loaded only after the first succeeded, so one failure gives one message
    // and no partial comparison.
    if (code == EXIT_DONE) code = get_run(store, options.ids[1], b);
    if (code == EXIT_DONE) std::fputs(render_compare_text(a, b).c_str(), stdout);
    return code;
}

int export_run(history_store& store, stored_run_options& options) {
    run_record record;
    if (int code = get_run(store, options.ids[0], record); code != EXIT_DONE) return code;
    std::string text = render_record(record, options.chosen);
    if (!options.output.empty())
        return write_text_file(options.output, text) ? EXIT_DONE : EXIT_FAILED;
    print_rendered(text, options.chosen);
    return EXIT_DONE;
}

int delete_run(history_store& store, stored_run_options& options) {
    int64_t id = 0;
    run_id_parse(options.ids[0], id);
    store_result deleted = history_delete(store, id);
    if (!deleted.ok()) return command_failed(deleted.message);
    std::printf("Deleted run %lld\n", static_cast<long long>(id));
    return EXIT_DONE;
}
