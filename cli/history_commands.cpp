// Stored runs on the command line, each command through the history store and the renderers.
#include "history_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "history_store.h"
#include "options.h"
#include "output_file.h"
#include "render.h"
#include "run_table.h"
#include "text.h"
#include "text_width.h"

namespace {

struct command_options {
    std::string history_file;
    std::vector<std::string> ids;
    std::string format;
    std::string output;
};

CLI::Validator run_id() {
    auto check = [](std::string& text) -> std::string {
        int64_t id = 0;
        return run_id_parse(text, id)
                   ? std::string()
                   : "'" + text + "' is not a run id, as 'kvdiskbench history' lists them";
    };
    return CLI::Validator(check, "");
}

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
    size_t skip = chars - width + 1, at = 0;
    while (skip > 0 && at < text.size()) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        --skip;
    }
    return "~" + text.substr(at);
}

std::string cut_right(const std::string& text, size_t width) {
    if (text_width(text) <= width) return text;
    size_t at = 0, kept = 0;
    while (at < text.size() && kept + 1 < width) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++kept;
    }
    return text.substr(0, at) + "~";
}

// Columns for the tests that the listed runs measured, as many as the terminal's width leaves.
int list_runs(history_store& store) {
    std::vector<history_entry> entries;
    store_result listed = history_list(store, entries);
    if (!listed.ok()) return command_failed(listed.message);
    if (entries.empty()) {
        std::printf("No stored runs in %s\n", store.path.c_str());
        return 0;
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
    for (history_entry& e : entries) {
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
        return 5 + 2 + 16 + 1 + host_w + (show_device ? 1 + device_w : 0) + (show_fs ? 1 + fs_w : 0) + 1 + 1 +
               5 + 1 + 6;
    };
    auto needed = [&] { return fixed_width() + DIR_MIN + shown * TEST_COLUMN_WIDTH; };
    if (columns > 0) {
        if (needed() > columns) show_device = false;
        if (needed() > columns) show_fs = false;
        while (shown > 0 && needed() > columns) --shown;
        size_t used = fixed_width() + shown * TEST_COLUMN_WIDTH;
        dir_w = std::max(DIR_MIN, std::min(dir_w, columns > used ? columns - used : 0));
    }
    std::string head = pad_left("ID", 5) + "  " + pad_right("Started (UTC)", 16) + " " + pad_right("Host", host_w);
    if (show_device) head += " " + pad_right("Device", device_w);
    if (show_fs) head += " " + pad_right("FS", fs_w);
    head += " " + pad_right("Directory", dir_w) + " " + pad_left("MiB", 5) + " " +
            pad_left("Passes", 6);
    for (size_t i = 0; i < shown; ++i) head += pad_left(TEST_CATALOGUE[tests[i]].column, TEST_COLUMN_WIDTH);
    std::printf("%s\n", head.c_str());
    for (const history_entry& e : entries) {
        std::string when = e.started_utc.size() >= 16
                               ? e.started_utc.substr(0, 10) + " " + e.started_utc.substr(11, 5)
                               : e.started_utc;
        std::string passes = std::to_string(e.passes) + (e.outcome == run_outcome::cancelled ? "*"
                                                         : e.outcome == run_outcome::failed  ? "!"
                                                                                             : "");
        std::string line = pad_left(std::to_string(e.id), 5) + "  " + pad_right(when, 16) + " " +
                           pad_right(cut_right(host_of(e), host_w), host_w);
        if (show_device) line += " " + pad_right(cut_right(e.device, device_w), device_w);
        if (show_fs) line += " " + pad_right(cut_right(e.fs_type, fs_w), fs_w);
        line += " " + pad_right(cut_left(e.dir, dir_w), dir_w) + " " +
                pad_left(std::to_string(e.size_mib), 5) + " " + pad_left(passes, 6);
        for (size_t i = 0; i < shown; ++i) line += pad_left(figure(e, tests[i]), TEST_COLUMN_WIDTH);
        std::printf("%s\n", line.c_str());
    }
    std::printf("\nMB/s, best of the passes; * interrupted, ! failed.");
    if (shown < tests.size())
        std::printf(
            "\n%zu more test column%s did not fit the terminal; 'kvdiskbench show ID' has all.",
            tests.size() - shown, tests.size() - shown == 1 ? "" : "s");
    std::printf("\n");
    return 0;
}

int get_run(history_store& store, const std::string& id_text, run_record& record) {
    int64_t id = 0;
    run_id_parse(id_text, id);
    store_result got = history_get(store, id, record);
    return got.ok() ? 0 : command_failed(got.message);
}

void print_run(const run_record& record) {
    const volume_info& v = record.volume;
    std::printf("Run %lld\n", static_cast<long long>(record.id));
    for (const record_fact& fact : record_facts(record))
        std::printf("%-14s %s\n", terminal_text(fact.name).c_str(), terminal_text(fact.value).c_str());
    std::printf("\n");
    run_table_print(stdout, record, v.dir_resolved.empty() ? record.settings.dir : v.dir_resolved,
                    false);
}

// Edits (insert, delete, replace, swap two neighbours) from one text to the other.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The parser's own words about a count of run ids, said as this tool says it.
std::string parse_message(const CLI::ParseError& error, const std::string& command) {
    std::string text = error.what();
    bool count = text.find("required but received") != std::string::npos ||
                 (text.rfind("ID", 0) == 0 && text.find("is required") != std::string::npos);
    if (text.rfind("The following argument", 0) == 0) {
        std::string extra = text.substr(text.find(':') + 2);
        extra = extra.substr(0, extra.find(' '));
        return extra.rfind('-', 0) == 0 ? "unknown option '" + extra + "'"
                                        : "'" + extra + "' is one too many";
    }
    if (!count) return text;
    return command == "compare" ? "takes two run ids, as 'kvdiskbench history' lists them"
                                : "takes one run id, as 'kvdiskbench history' lists it";
}

}  // namespace

std::string command_near(const std::string& word, const std::vector<std::string>& commands) {
    if (word.find_first_of("/\\.") != std::string::npos) return std::string();
    std::string best;
    size_t closest = 3;
    for (const std::string& name : commands) {
        size_t distance = edit_distance(word, name);
        if (distance < closest && distance < name.size() / 2) {
            closest = distance;
            best = name;
        }
    }
    return best;
}

int history_command_main(const std::vector<std::string>& args) {
    const std::string& command = args[1];
    command_options options;
    CLI::App app("", "kvdiskbench " + command);
    app.add_option("--history-file", options.history_file, "History database to use")
        ->type_name("FILE");
    if (command == "history") {
        app.description("Lists the stored runs, newest first.");
    } else if (command == "show" || command == "delete") {
        app.description(command == "show" ? "Shows a stored run." : "Deletes a stored run.");
        app.add_option("ID", options.ids, "Run id from 'kvdiskbench history'")
            ->required()
            ->expected(1)
            ->check(run_id())
            ->type_name("ID");
    } else if (command == "compare") {
        app.description(
            "Compares two stored runs per test: the best MB/s of each, the change in percent and, "
            "with three or more passes on both sides, whether the difference is beyond the "
            "spread.");
        app.add_option("ID", options.ids, "Two run ids")
            ->required()
            ->expected(2)
            ->check(run_id())
            ->type_name("ID");
    } else {
        app.description("Writes a stored run to standard output or FILE.");
        app.add_option("ID", options.ids, "Run id")
            ->required()
            ->expected(1)
            ->check(run_id())
            ->type_name("ID");
        app.add_option("--format", options.format,
                       "json (the run record), csv, markdown, svg or html")
            ->type_name("FORMAT")
            ->check(CLI::Validator(
                [](std::string& text) {
                    render_format format;
                    return render_format_from_name(text, format)
                               ? std::string()
                               : "'" + text + "' is not one of json, csv, markdown, svg, html";
                },
                ""));
        app.add_option("-o,--output", options.output, "File to write instead of standard output")
            ->type_name("FILE");
    }
    auto words = [&command](const CLI::ParseError& e) { return parse_message(e, command); };
    if (std::optional<int> end = command_line_parse(app, args, 2, "kvdiskbench " + command, words)) return *end;
    render_format format = render_format::json;
    if (command == "export" && options.format.empty() && !options.output.empty() &&
        !render_format_from_path(options.output, format)) {
        std::fprintf(stderr, "kvdiskbench export: give --format for %s\n", options.output.c_str());
        return EXIT_USAGE;
    }
    if (!options.format.empty()) render_format_from_name(options.format, format);

    bool to_stdout = !(command == "export" && !options.output.empty());
    if (to_stdout && !console_stdout_usable())
        return command_failed("standard output is closed: nothing could be written");

    history_store store;
    bool default_file = options.history_file.empty();
    std::string path = default_file ? history_default_path() : options.history_file;
    // Only a deletion writes; the others read a file that may be read-only or on a read-only
    // volume.
    store_result opened = history_open_read_only(path, store);
    if (opened.status == store_status::missing) {
        if (command == "history" && default_file) {
            std::printf("No stored runs: no run has been kept yet (%s does not exist)\n",
                        path.c_str());
            return 0;
        }
        return command_failed(opened.message);
    }
    if (opened.ok() && command == "delete" && !store.empty) opened = history_open(path, store);
    if (!opened.ok()) return command_failed(opened.message);
    int code = 0;
    run_record a, b;
    if (command == "history") {
        code = list_runs(store);
    } else if (command == "show") {
        code = get_run(store, options.ids[0], a);
        if (code == 0) print_run(a);
    } else if (command == "delete") {
        int64_t id = 0;
        run_id_parse(options.ids[0], id);
        store_result deleted = history_delete(store, id);
        code = deleted.ok() ? 0 : command_failed(deleted.message);
        if (code == 0) std::printf("Deleted run %lld\n", static_cast<long long>(id));
    } else if (command == "compare") {
        code = get_run(store, options.ids[0], a);
        if (code == 0) code = get_run(store, options.ids[1], b);
        if (code == 0) std::fputs(render_compare_text(a, b).c_str(), stdout);
    } else {
        code = get_run(store, options.ids[0], a);
        if (code == 0) {
            std::string text = render_record(a, format);
            if (options.output.empty())
                std::fwrite(text.data(), 1, text.size(), stdout);
            else if (!write_text_file(options.output, text))
                code = EXIT_FAILED;
        }
    }
    history_close(store);
    std::fflush(stdout);
    return code;
}
