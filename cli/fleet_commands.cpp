// import and fleet: records from many hosts into the history through the record reader, and the
// hosts side by side through the fleet renderers.
#include "fleet_commands.h"

#include <cstdio>

#include "command_line.h"
#include "exit_codes.h"
#include "fleet.h"
#include "fleet_baseline.h"
#include "output_file.h"
#include "record_import.h"
#include "text.h"

int import_records(history_store& store, stored_run_options& options) {
    import_files files;
    import_files_read(options.paths, files);
    for (const refused_file& r : files.refused)
        std::fprintf(stderr, "kvdiskbench: %s: skipped: %s\n", terminal_text(r.file).c_str(),
                     terminal_text(r.why).c_str());
    import_outcome outcome;
    store_result imported = history_import(store, files.records, outcome);
    if (!imported.ok()) return command_failed(imported.message + "; nothing was imported");
    size_t added = 0;
    for (bool a : outcome.added) added += a ? 1 : 0;
    std::printf("Imported %zu run%s, %zu stored already, %zu file%s skipped\n", added,
                added == 1 ? "" : "s", files.records.size() - added, files.refused.size(),
                files.refused.size() == 1 ? "" : "s");
    return files.refused.empty() ? EXIT_DONE : EXIT_FAILED;
}

int show_fleet(history_store& store, stored_run_options& options) {
    std::vector<history_entry> runs;
    store_result listed = history_query(store, options.filter, runs);
    if (!listed.ok()) return command_failed(listed.message);
    for (int64_t id : options.filter.ids) {
        bool found = false;
        for (const history_entry& e : runs) found = found || e.id == id;
        if (!found) return command_failed("no run with id " + std::to_string(id));
    }
    if (runs.empty()) return command_failed("no stored runs match (see kvdiskbench history)");
    fleet_report report = fleet_build(runs);
    std::string rendered =
        options.fleet_text ? render_fleet_text(report) : render_fleet(report, options.chosen);
    fleet_baseline_result against;
    if (!options.baseline_round.empty()) {
        std::string error;
        if (!fleet_baseline_judge(store, runs, report, options.baseline_round, against, error))
            return command_failed(error);
        rendered += against.text;
    }
    int code = against.regressed > 0 ? EXIT_REGRESSION : EXIT_DONE;
    if (!options.output.empty())
        return write_text_file(options.output, rendered) ? code : EXIT_FAILED;
    std::fwrite(rendered.data(), 1, rendered.size(), stdout);
    return code;
}
