// kvdiskbench: runs one benchmark through the library and prints its results as a table or JSON.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "interrupt.h"
#include "kelvoran/diskbench.h"
#include "options.h"
#include "preflight.h"
#include "progress_display.h"
#include "library_reports.h"
#include "result_table.h"
#include "serve_command.h"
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

int print_outcome(const cli_options& options, const session_outcome& outcome) {
    if (outcome.start_code != 0) return fail(start_refusal(outcome.start_code));
    if (options.json) std::printf("%s\n", outcome.result_json.c_str());

    result_report report;
    if (!result_report_read(outcome.result_json.c_str(), report))
        return fail("unreadable result report");
    if (report.state == DISKBENCH_ERROR) return fail(report.error.c_str());
    if (!options.json) result_table_print(stdout, report, colour_wanted());
    if (outcome.interrupted_by != 0) return 128 + outcome.interrupted_by;
    if (report.state != DISKBENCH_DONE) return fail("the benchmark ended without finishing");
    return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
    console_use_utf8();
    std::vector<std::string> args = console_utf8_arguments(argc, argv);
    if (args.size() > 1 && args[1] == "serve") return serve_command(args);
    cli_options options;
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
    session_outcome outcome = session_run(options, display);
    progress_display_close(display);
    code = print_outcome(options, outcome);
    std::fflush(stdout);
    return code;
}
