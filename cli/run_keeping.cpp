// Saving the run and writing its record where the options ask.
#include "run_keeping.h"

#include <cstdio>

#include "exit_codes.h"
#include "metrics_textfile.h"
#include "output_file.h"
#include "render.h"

int run_keeping_open(const cli_options& options, run_keeping& keeping) {
    // A file that cannot be written is better found out before the run than after it.
    if (!options.output.empty()) {
        if (host_status usable = output_file_check(options.output); !usable.ok()) {
            std::fprintf(stderr, "kvdiskbench: --output '%s': %s\n", options.output.c_str(),
                         usable.error.c_str());
            return EXIT_USAGE;
        }
    }
    if (options.no_save) return EXIT_DONE;
    store_result opened =
        history_open_at(options.history_file, history_access::keep, keeping.store);
    if (!opened.ok() && opened.status == store_status::io_error && options.history_file.empty()) {
        // A user without a writable home (a service account) may still measure; only the
        // keeping is lost, and it is said before the run rather than found out after it.
        std::fprintf(stderr,
                     "kvdiskbench: warning: this run will not be kept in the history: %s; to keep "
                     "it, give --history-file FILE\n",
                     opened.message.c_str());
        return EXIT_DONE;
    }
    if (!opened.ok()) {
        // Nothing has started: a refusal like any other before the run.
        std::fprintf(
            stderr,
            "kvdiskbench: %s; choose another file with --history-file, or run with --no-save\n",
            opened.message.c_str());
        return EXIT_USAGE;
    }
    keeping.save = true;
    return EXIT_DONE;
}

int run_keeping_finish(run_keeping& keeping, const cli_options& options, run_record& record) {
    bool kept = true;
    // Only a run with a figure is kept, whether it finished, was interrupted or failed later.
    bool measured = false;
    for (const test_summary& s : record.summary) measured = measured || s.measured > 0;
    if (keeping.save && !record.passes.empty() && measured) {
        store_result saved = history_save(keeping.store, record);
        if (!saved.ok()) {
            std::fprintf(stderr, "kvdiskbench: the run was not saved: %s\n", saved.message.c_str());
            kept = false;
        }
    }
    history_close(keeping.store);
    if (!options.output.empty() && !record.passes.empty())
        kept = write_text_file(options.output, render_record(record, options.format)) && kept;
    kept = textfile_write(options, record) && kept;
    return kept ? EXIT_DONE : EXIT_FAILED;
}
