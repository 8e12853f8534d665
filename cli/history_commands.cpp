// Stored runs on the command line, each command through the history store and the renderers.
#include "history_commands.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>

#include "console.h"
#include "history_store.h"
#include "options.h"
#include "render.h"
#include "run_keeping.h"
#include "run_table.h"

namespace {

constexpr const char* COMMANDS[] = {"history", "show", "compare", "export", "delete"};
constexpr int EXIT_FAILED = 1;

struct command_options {
    std::string history_file;
    std::vector<std::string> ids;
    std::string format;
    std::string output;
};

bool parse_id(const std::string& text, int64_t& id) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() && id > 0;
}

CLI::Validator run_id() {
    auto check = [](std::string& text) -> std::string {
        int64_t id = 0;
        return parse_id(text, id) ? std::string() : "'" + text + "' is not a run id (see kvdiskbench history)";
    };
    return CLI::Validator(check, "");
}

int failed(const std::string& message) {
    std::fprintf(stderr, "kvdiskbench: %s\n", message.c_str());
    return EXIT_FAILED;
}

std::string figure(const history_entry& e, int test) {
    for (const test_summary& s : e.summary) {
        if (s.test != test) continue;
        if (s.measured == 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", s.mbps.best);
        return text;
    }
    return "-";
}

int list_runs(history_store& store) {
    std::vector<history_entry> entries;
    store_result listed = history_list(store, entries);
    if (!listed.ok()) return failed(listed.message);
    if (entries.empty()) {
        std::printf("No stored runs in %s\n", store.path.c_str());
        return 0;
    }
    // The headline: sequential Q8 and random 4K Q1, read and write, the best MB/s of the passes.
    std::printf("%5s  %-20s  %-28s  %-6s  %7s  %6s  %9s %9s %9s %9s\n", "ID", "Started (UTC)", "Device",
                "FS", "MiB", "Passes", "SEQ8 R", "SEQ8 W", "4K Q1 R", "4K Q1 W");
    for (const history_entry& e : entries) {
        std::string device = e.device.size() > 28 ? e.device.substr(0, 27) + "~" : e.device;
        std::string passes = std::to_string(e.passes) + (e.outcome == run_outcome::cancelled ? "*" : "");
        std::printf("%5lld  %-20s  %-28s  %-6s  %7d  %6s  %9s %9s %9s %9s\n", static_cast<long long>(e.id),
                    e.started_utc.c_str(), device.c_str(), e.fs_type.c_str(), e.size_mb, passes.c_str(),
                    figure(e, 0).c_str(), figure(e, 1).c_str(), figure(e, 6).c_str(), figure(e, 7).c_str());
    }
    std::printf("\nMB/s, best of the passes; * interrupted.\n");
    return 0;
}

int get_run(history_store& store, const std::string& id_text, run_record& record) {
    int64_t id = 0;
    parse_id(id_text, id);
    store_result got = history_get(store, id, record);
    return got.ok() ? 0 : failed(got.message);
}

void print_run(const run_record& record) {
    const volume_info& v = record.volume;
    std::printf("Run %lld, started %s, %s", static_cast<long long>(record.id), record.started_utc.c_str(),
                run_outcome_name(record.outcome));
    if (!record.error.empty()) std::printf(": %s", record.error.c_str());
    std::printf("\nDirectory %s on %s (%s, %s)\nDevice %s\n", v.dir_resolved.c_str(), v.mount_point.c_str(),
                v.fs_type.c_str(), v.mount_source.c_str(), volume_device_text(v).c_str());
    std::printf("Host %s, %s, %d CPUs, library %s\n\n", record.host.name.c_str(), record.host.os.c_str(),
                record.host.cpu_count, record.library_version.c_str());
    run_table_print(stdout, record, v.dir_resolved.empty() ? record.settings.dir : v.dir_resolved, false);
}

}  // namespace

bool history_command_named(const std::vector<std::string>& args) {
    if (args.size() < 2) return false;
    for (const char* name : COMMANDS)
        if (args[1] == name) return true;
    return false;
}

int history_command_main(const std::vector<std::string>& args) {
    const std::string& command = args[1];
    command_options options;
    CLI::App app("", "kvdiskbench " + command);
    app.add_option("--history-file", options.history_file, "History database to use")->type_name("FILE");
    if (command == "history") {
        app.description("Lists the stored runs, newest first.");
    } else if (command == "show" || command == "delete") {
        app.description(command == "show" ? "Shows a stored run." : "Deletes a stored run.");
        app.add_option("ID", options.ids, "Run id from 'kvdiskbench history'")->required()->expected(1)->check(run_id())->type_name("ID");
    } else if (command == "compare") {
        app.description(
            "Compares two stored runs per test: the best MB/s of each, the change in percent and, "
            "with three or more passes on both sides, whether the difference is beyond the spread.");
        app.add_option("ID", options.ids, "Two run ids")->required()->expected(2)->check(run_id())->type_name("ID");
    } else {
        app.description("Writes a stored run to standard output or FILE.");
        app.add_option("ID", options.ids, "Run id")->required()->expected(1)->check(run_id())->type_name("ID");
        app.add_option("--format", options.format, "json (the run record), csv, markdown, svg or html")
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
    std::vector<std::string> rest(args.rbegin(), args.rend() - 2);
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kvdiskbench %s: %s (see --help)\n", command.c_str(), e.what());
        return EXIT_USAGE;
    }
    render_format format = render_format::json;
    if (command == "export" && options.format.empty() && !options.output.empty() &&
        !render_format_from_path(options.output, format)) {
        std::fprintf(stderr, "kvdiskbench export: give --format for %s\n", options.output.c_str());
        return EXIT_USAGE;
    }
    if (!options.format.empty()) render_format_from_name(options.format, format);

    bool to_stdout = !(command == "export" && !options.output.empty());
    if (to_stdout && !console_stdout_usable())
        return failed("standard output is closed: nothing could be written");

    history_store store;
    bool default_file = options.history_file.empty();
    std::string path = default_file ? history_default_path() : options.history_file;
    // Only a deletion writes; the others read a file that may be read-only or on a read-only volume.
    store_result opened = history_open_read_only(path, store);
    if (opened.status == store_status::missing) {
        if (command == "history" && default_file) {
            std::printf("No stored runs: no run has been kept yet (%s does not exist)\n", path.c_str());
            return 0;
        }
        return failed(opened.message);
    }
    if (opened.ok() && command == "delete" && !store.empty) opened = history_open(path, store);
    if (!opened.ok()) return failed(opened.message);
    int code = 0;
    run_record a, b;
    if (command == "history") {
        code = list_runs(store);
    } else if (command == "show") {
        code = get_run(store, options.ids[0], a);
        if (code == 0) print_run(a);
    } else if (command == "delete") {
        int64_t id = 0;
        parse_id(options.ids[0], id);
        store_result deleted = history_delete(store, id);
        code = deleted.ok() ? 0 : failed(deleted.message);
        if (code == 0) std::printf("Deleted run %lld\n", static_cast<long long>(id));
    } else if (command == "compare") {
        code = get_run(store, options.ids[0], a);
        if (code == 0) code = get_run(store, options.ids[1], b);
        if (code == 0) std::fputs(render_compare_text(a, b).c_str(), stdout);
    } else {
        code = get_run(store, options.ids[0], a);
        if (code == 0) {
            std::string text = render_record(a, format);
            if (options.output.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
            else if (!write_text_file(options.output, text)) code = EXIT_FAILED;
        }
    }
    history_close(store);
    std::fflush(stdout);
    return code;
}
