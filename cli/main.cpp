// kvdiskbench: runs the benchmark through the library and prints its results as a table or JSON,
// keeps the run, and answers the commands over stored runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benchmark_run.h"
#include "console.h"
#include "history_commands.h"
#include "interrupt.h"
#include "kelvoran/diskbench.h"
#include "options.h"
#include "preflight.h"
#include "progress_display.h"
#include "library_reports.h"
#include "run_keeping.h"
#include "run_table.h"
#include "serve_command.h"
#include "session_run.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;

int fail(const char* message) {
    std::fprintf(stderr, "kvdiskbench: %s\n", message);
    return EXIT_FAILED;
}

bool colour_wanted() {
    return std::getenv("NO_COLOR") == nullptr && console_can_colour(stdout);
}

// A finished session can still hold a chosen test without a figure: one whose requests never
// completed in its time. Each is named on standard error.
bool every_chosen_test_measured(const result_report& report, int test_mask) {
    bool all = true;
    for (int bit = 0; bit < 8; ++bit) {
        size_t row = static_cast<size_t>(bit / 2);
        if ((test_mask & (1 << bit)) == 0 || row >= report.rows.size()) continue;
        bool read = bit % 2 == 0;
        if ((read ? report.rows[row].read : report.rows[row].write).done) continue;
        std::fprintf(
            stderr, "kvdiskbench: no measurement for %s %s: no request completed in its %d s\n",
            report.rows[row].test.c_str(), read ? "Read" : "Write", report.duration_ms / 1000);
        all = false;
    }
    return all;
}

int print_outcome(const cli_options& options, const preflight_result& checked,
                  const session_outcome& outcome, const run_record& record) {
    if (outcome.start_code != 0) return fail(benchmark_start_refusal(outcome.start_code));
    // One report per pass, one per line, each as the library wrote it.
    if (options.json)
        for (const std::string& pass : record.passes) std::printf("%s\n", pass.c_str());
    if (options.print_record) std::printf("%s\n", run_record_to_json(record).c_str());

    result_report report;
    if (!result_report_read(outcome.result_json.c_str(), report))
        return fail("unreadable result report");
    if (report.state == DISKBENCH_ERROR) {
        fail(report.error.c_str());
        std::string context = failure_context(checked.full_dir);
        if (!context.empty()) std::fprintf(stderr, "kvdiskbench: %s\n", context.c_str());
        return EXIT_FAILED;
    }
    bool table = !options.json && !options.print_record;
    if (table) run_table_print(stdout, record, checked.full_dir, colour_wanted());
    if (table && checked.memory_backed)
        std::printf("\nThe directory is on a RAM-backed file system: these figures measure memory.\n");
    if (outcome.interrupted_by != 0) return 128 + outcome.interrupted_by;
    if (report.state != DISKBENCH_DONE) return fail("the benchmark ended without finishing");
    bool measured = true;
    for (const std::string& text : record.passes) {
        result_report pass;
        if (result_report_read(text.c_str(), pass) && pass.state == DISKBENCH_DONE)
            measured = every_chosen_test_measured(pass, options.test_mask) && measured;
    }
    if (!measured) return EXIT_FAILED;
    return EXIT_DONE;
}

// Output that did not reach its reader (a full disk, a closed pipe) is a failure, whatever it was.
int flush_output(int code, const char* what) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
    int error = errno;
    std::fprintf(stderr, "kvdiskbench: %s could not be written: %s\n", what,
                 error != 0 ? std::strerror(error) : "write error");
    return code == EXIT_DONE ? EXIT_FAILED : code;
}

int flush_result(int code) {
    return flush_output(code, "the result");
}

}  // namespace

int main(int argc, char** argv) {
    console_use_utf8();
    std::vector<std::string> args = console_utf8_arguments(argc, argv);
    if (args.size() > 1 && args[1] == "serve") return serve_command(args);
    cli_options options;
    if (history_command_named(args)) {
        errno = 0;
        return flush_output(history_command_main(args), "the output");
    }
    errno = 0;
    int code = options_parse(args, options);
    if (code >= 0) return flush_output(code, "the output");

    preflight_result checked = preflight_check(options.dir, options.size_mb);
    if (checked.exit_code != 0) {
        std::fprintf(stderr, "kvdiskbench: %s\n", checked.message.c_str());
        return checked.exit_code;
    }

    if (!console_stdout_usable()) return fail("standard output is closed: the result could not be written");
    run_keeping keeping;
    code = run_keeping_open(options, keeping);
    if (code != 0) return code;
    interrupt_install();
    progress_display display = progress_display_open(stderr, console_is_terminal(stderr),
                                                     options.quiet, options.test_mask,
                                                     options.duration_s * 1000);
    run_record record = run_record_new(
        run_settings{options.dir, options.size_mb, options.test_mask, options.duration_s, options.passes});
    session_outcome outcome = session_run(options, checked.test_file, display, record);
    progress_display_close(display);
    // Kept before the table is printed, so that the program ends as soon as the table is there.
    int kept = run_keeping_finish(keeping, options, record, 0);
    errno = 0;
    code = flush_result(print_outcome(options, checked, outcome, record));
    return code != 0 ? code : kept;
}
