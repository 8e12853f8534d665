// kvdiskbench: runs the benchmark through the library and prints its results as a table or JSON,
// keeps the run, and answers the commands over stored runs.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "history_commands.h"
#include "interrupt.h"
#include "kelvoran/diskbench.h"
#include "options.h"
#include "preflight.h"
#include "progress_display.h"
#include "library_reports.h"
#include "render.h"
#include "result_table.h"
#include "run_keeping.h"
#include "run_table.h"
#include "session_run.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;

int fail(const char* message) {
    std::fprintf(stderr, "kvdiskbench: %s\n", message);
    return EXIT_FAILED;
}

const char* start_refusal(int code) {
    switch (code) {
        case -1:
            return "the library refused the arguments";
        case -2:
            return "no free benchmark session in this process";
        default:
            return "the benchmark worker thread could not be started";
    }
}

bool colour_wanted() {
    return std::getenv("NO_COLOR") == nullptr && console_can_colour(stdout);
}

int print_outcome(const cli_options& options, const session_outcome& outcome, const run_record& record) {
    if (outcome.start_code != 0) return fail(start_refusal(outcome.start_code));
    // One report per pass, one per line, each as the library wrote it.
    if (options.json)
        for (const std::string& pass : record.passes) std::printf("%s\n", pass.c_str());
    if (options.print_record) std::printf("%s\n", run_record_to_json(record).c_str());

    result_report report;
    if (!result_report_read(outcome.result_json.c_str(), report))
        return fail("unreadable result report");
    if (report.state == DISKBENCH_ERROR) return fail(report.error.c_str());
    if (!options.json && !options.print_record) run_table_print(stdout, record, colour_wanted());
    if (outcome.interrupted_by != 0) return 128 + outcome.interrupted_by;
    if (report.state != DISKBENCH_DONE) return fail("the benchmark ended without finishing");
    return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
    console_use_utf8();
    cli_options options;
    std::vector<std::string> args = console_utf8_arguments(argc, argv);
    if (history_command_named(args)) return history_command_main(args);
    int code = options_parse(args, options);
    if (code >= 0) return code;

    preflight_result checked = preflight_check(options.dir, options.size_mb);
    if (checked.exit_code != 0) {
        std::fprintf(stderr, "kvdiskbench: %s\n", checked.message.c_str());
        return checked.exit_code;
    }

    interrupt_install();
    progress_display display = progress_display_open(stderr, console_is_terminal(stderr),
                                                     options.quiet, options.test_mask);
    run_keeping keeping;
    code = run_keeping_open(options, keeping);
    if (code != 0) return code;
    run_record record = run_record_new(
        run_settings{options.dir, options.size_mb, options.test_mask, options.duration_s, options.passes});
    session_outcome outcome = session_run(options, display, record);
    progress_display_close(display);
    code = print_outcome(options, outcome, record);
    code = run_keeping_finish(keeping, options, record, code);
    std::fflush(stdout);
    return code;
}
