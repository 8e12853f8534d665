// prune: one transaction through the store, and one line that says what it did.
#include "prune_command.h"

#include <cstdio>

#include "command_line.h"
#include "exit_codes.h"

// Removes old runs from the history in one request and reports the counts. The option values fill
// the shared options struct, which prune_runs reads after parsing; it turns the day count into a
// UTC cutoff here, and the same cutoff text goes to the store and into the printed line.
std::string utc_days_before(std::chrono::system_clock::time_point now, int days) {
    using namespace std::chrono;
    // With days 1, 2026-12-24T10:00:00Z becomes 2026-12-23T10:00:00Z: whole 24-hour steps, with
    // the time of day kept.
    auto moment = floor<seconds>(now) - days * 24h;
    // Rounding down, not toward zero, keeps the time of day from going negative before 1970, which
    // the largest accepted count, 100000 days, reaches.
    auto day = floor<std::chrono::days>(moment);
    year_month_day date{day};
    hh_mm_ss<seconds> time{moment - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

void prune_options(CLI::App& app, stored_run_options& options) {
    // 0 is accepted and puts the cutoff at the present moment.
    app.add_option("--keep-days", options.keep_days,
                   "Remove the runs that started more than N days ago")
        ->required()
        ->type_name("N")
        ->check(CLI::Range(0, 100000));
    app.add_flag("--all-labels", options.prune_all_labels,
                 "Also remove the newest run of each label and directory when it is that old");
    app.add_flag("--vacuum", options.prune_vacuum,
                 "Give the freed space back to the file system (rewrites the file)");
}

int prune_runs(history_store& store, stored_run_options& options) {
    prune_request request;
    request.before_utc = utc_days_before(std::chrono::system_clock::now(), options.keep_days);
    // The flag is inverted: without --all-labels the newest runs are asked to be kept, and the
    // printed line says so.
    request.keep_newest = !options.prune_all_labels;
    request.vacuum = options.prune_vacuum;
    prune_outcome pruned;
    store_result result = history_prune(store, request, pruned);
    if (!result.ok()) return command_failed(result.message);
    std::printf("Pruned %lld run%s that started before %s; %lld kept%s\n",
                static_cast<long long>(pruned.removed), pruned.removed == 1 ? "" : "s",
                request.before_utc.c_str(), static_cast<long long>(pruned.kept),
                request.keep_newest ? " (with the newest of each label and directory)" : "");
    return EXIT_DONE;
}
