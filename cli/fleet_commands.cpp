// import and fleet, each through the history store, the record reader and the fleet renderers.
#include "fleet_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "command_line.h"
#include "exit_codes.h"
#include "fleet.h"
#include "history_store.h"
#include "options.h"
#include "output_file.h"
#include "record_import.h"
#include "render.h"
#include "text.h"

namespace {

bool open_store(const std::string& given, history_store& store, bool write) {
    std::string path = given.empty() ? history_default_path() : given;
    store_result opened = write ? history_open(path, store) : history_open_read_only(path, store);
    if (!opened.ok()) command_failed(opened.message);
    return opened.ok();
}

// A date or a moment, as the records write them, so that text order is time order.
bool since_well_formed(const std::string& text) {
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != 10 && text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

int import_main(CLI::App& app, const std::vector<std::string>& args) {
    std::string history_file;
    std::vector<std::string> paths;
    app.description(
        "Stores run records (kvdiskbench --format record) in the history: each FILE,\n"
        "and every .json file below each DIR. A record stored already is left as it\n"
        "is; a file that is not a readable record is named and skipped, and the rest\n"
        "are imported (exit code 1 when any was skipped).");
    app.add_option("--history-file", history_file, "History database to use")->type_name("FILE");
    app.add_option("PATH", paths, "Record files or directories")->required()->type_name("FILE|DIR");
    if (std::optional<int> end = command_line_parse(app, args, 2, "kvdiskbench import")) return *end;
    import_files files;
    import_files_read(paths, files);
    for (const refused_file& r : files.refused)
        std::fprintf(stderr, "kvdiskbench: %s: skipped: %s\n", terminal_text(r.file).c_str(),
                     terminal_text(r.why).c_str());
    history_store store;
    if (!open_store(history_file, store, true)) return EXIT_FAILED;
    import_outcome outcome;
    store_result imported = history_import(store, files.records, outcome);
    history_close(store);
    if (!imported.ok()) return command_failed(imported.message + "; nothing was imported");
    size_t added = 0;
    for (bool a : outcome.added) added += a ? 1 : 0;
    std::printf("Imported %zu run%s, %zu stored already, %zu file%s skipped\n", added, added == 1 ? "" : "s",
                files.records.size() - added, files.refused.size(), files.refused.size() == 1 ? "" : "s");
    std::fflush(stdout);
    return files.refused.empty() ? 0 : EXIT_FAILED;
}

int fleet_main(CLI::App& app, const std::vector<std::string>& args) {
    std::string history_file, format_name = "text", output;
    std::vector<std::string> ids;
    history_filter filter;
    app.description(
        "Shows many hosts' runs side by side: per test each host's best MB/s, its\n"
        "difference from the fleet's median and, with four or more hosts, the hosts\n"
        "outside the fleet's spread. The runs: the IDs given, those whose label (or\n"
        "host name) matches --name, those since a date, or, when none of these is\n"
        "given, the runs of the latest import.");
    app.add_option("--history-file", history_file, "History database to use")->type_name("FILE");
    app.add_option("ID", ids, "Run ids")->type_name("ID")->check(CLI::Validator(
        [](std::string& text) {
            int64_t id = 0;
            return run_id_parse(text, id) ? std::string() : "'" + text + "' is not a run id (see kvdiskbench history)";
        },
        ""));
    app.add_option("--name", filter.name_glob, "Label pattern, such as 'rack2-*'")->type_name("PATTERN");
    app.add_option("--since", filter.since_utc, "Runs started on or after YYYY-MM-DD[THH:MM:SSZ]")
        ->type_name("DATE")
        ->check(CLI::Validator(
            [](std::string& text) {
                return since_well_formed(text) ? std::string() : "'" + text + "' is not YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ";
            },
            ""));
    app.add_flag("--last-import", filter.last_import, "The runs of the latest import (the default)");
    app.add_option("--format", format_name, "text (default), json, csv, markdown, svg, html")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& text) {
                render_format f;
                return text == "text" || render_format_from_name(text, f)
                           ? std::string()
                           : "'" + text + "' is not one of text, json, csv, markdown, svg, html";
            },
            ""));
    app.add_option("-o,--output", output, "File to write instead of standard output")->type_name("FILE");
    if (std::optional<int> end = command_line_parse(app, args, 2, "kvdiskbench fleet")) return *end;
    for (const std::string& text : ids) {
        int64_t id = 0;
        run_id_parse(text, id);
        filter.ids.push_back(id);
    }
    if (filter.ids.empty() && filter.name_glob.empty() && filter.since_utc.empty()) filter.last_import = true;
    bool text = format_name == "text";
    render_format format = render_format::json;
    if (!text) render_format_from_name(format_name, format);
    else if (!output.empty() && render_format_from_path(output, format)) text = false;

    history_store store;
    if (!open_store(history_file, store, false)) return EXIT_FAILED;
    std::vector<history_entry> runs;
    store_result listed = history_query(store, filter, runs);
    history_close(store);
    if (!listed.ok()) return command_failed(listed.message);
    for (int64_t id : filter.ids) {
        bool found = false;
        for (const history_entry& e : runs) found = found || e.id == id;
        if (!found) return command_failed("no run with id " + std::to_string(id));
    }
    if (runs.empty()) return command_failed("no stored runs match (see kvdiskbench history)");
    fleet_report report = fleet_build(runs);
    std::string rendered = text ? render_fleet_text(report) : render_fleet(report, format);
    if (!output.empty()) return write_text_file(output, rendered) ? 0 : EXIT_FAILED;
    std::fwrite(rendered.data(), 1, rendered.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int fleet_command_main(const std::vector<std::string>& args) {
    CLI::App app("", "kvdiskbench " + args[1]);
    return args[1] == "import" ? import_main(app, args) : fleet_main(app, args);
}
