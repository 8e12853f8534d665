// import and fleet: records from many hosts into the history through the record reader, and the
// hosts side by side through the fleet renderers.
#include "fleet_commands.h"

#include <algorithm>
#include <cstdio>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "fleet.h"
#include "fleet_baseline.h"
#include "output_file.h"
#include "output_format.h"
#include "record_import.h"
#include "text.h"

// Both actions work on a history that the caller has opened, and return the process's exit code.
// The import reads the named files into records and round manifests, stores the records through
// one history_import call and reports what was added, already stored or skipped. The fleet action
// reads a report through the options' filter, renders it as text, adds the judgement against a
// baseline round when one is named, and only then writes the result to a file or standard output.
int import_records(history_store& store, stored_run_options& options) {
    import_files files;
    import_files_read(options.paths, files);
    for (const refused_file& r : files.refused)
        std::fprintf(stderr, "kvdiskbench: %s: skipped: %s\n", terminal_text(r.file).c_str(),
                     terminal_text(r.why).c_str());
    import_outcome outcome;
    store_result imported = history_import(store, files.records, outcome, files.rounds);
    if (!imported.ok()) return command_failed(imported.message + "; nothing was imported");
    size_t added = 0;
    for (bool a : outcome.added) added += a ? 1 : 0;
    std::printf("Imported %zu run%s, %zu stored already, %zu file%s skipped\n", added,
                added == 1 ? "" : "s", files.records.size() - added, files.refused.size(),
                files.refused.size() == 1 ? "" : "s");
    for (const round_manifest& m : files.rounds) {
        size_t without = 0;
        for (const round_host& h : m.hosts) without += h.state == "measured" ? 0 : 1;
        std::printf("Round %s: %zu host%s, %zu not measured\n", m.round.c_str(), m.hosts.size(),
                    m.hosts.size() == 1 ? "" : "s", without);
    }
    // A skipped file makes the exit code a failure even though the records of the other files were
    // stored.
    return files.refused.empty() ? EXIT_DONE : EXIT_FAILED;
}

int show_fleet(history_store& store, stored_run_options& options) {
    fleet_report report;
    store_result read = fleet_report_read(store, options.filter, report);
    if (!read.ok()) return command_failed(read.message);
    // Comes before the test for an empty report, so that an id that is not stored is named in the
    // message.
    for (int64_t id : options.filter.ids) {
        if (std::find(report.run_ids.begin(), report.run_ids.end(), id) == report.run_ids.end())
            return command_failed("no run with id " + std::to_string(id));
    }
    if (report.members.empty() && report.missing.empty()) {
        if (!options.filter.round.empty())
            return command_failed("no stored run or manifest of round " + options.filter.round);
        return command_failed("no stored runs match (see kvdiskbench history)");
    }
    // The console's width counts only for a table that goes to a terminal; a file or a pipe gets
    // 0, so its text does not depend on a window.
    size_t columns = options.output.empty() && console_is_terminal(stdout)
                         ? static_cast<size_t>(console_columns(stdout))
                         : 0;
    std::string rendered = options.fleet_text ? render_fleet_text(report, columns)
                                              : render_fleet(report, options.chosen);
    // Without a baseline round this keeps its 0 regressions, and the code below is then EXIT_DONE.
    fleet_baseline_result against;
    if (!options.baseline_round.empty()) {
        // The judgement reads each member's stored summary and fingerprint.
        history_filter chosen;
        chosen.ids = report.run_ids;
        std::vector<history_entry> runs;
        // No ids would choose every run.
        store_result listed =
            chosen.ids.empty() ? store_result{} : history_query(store, chosen, runs);
        if (!listed.ok()) return command_failed(listed.message);
        std::string error;
        if (!fleet_baseline_judge(store, runs, report, options.baseline_round, against, error))
            return command_failed(error);
        rendered += against.text;
    }
    int code = against.regressed > 0 ? EXIT_REGRESSION : EXIT_DONE;
    // A failed write replaces the verdict's code, so a regression is then returned as EXIT_FAILED.
    if (!options.output.empty())
        return write_text_file(options.output, rendered) ? code : EXIT_FAILED;
    if (options.fleet_text)
        std::fwrite(rendered.data(), 1, rendered.size(), stdout);
    else
        print_rendered(rendered, options.chosen);
    return code;
}
