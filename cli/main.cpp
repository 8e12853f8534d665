// kvdiskbench: runs the benchmark through the library and prints its results as a table or JSON,
// keeps the run, and answers the commands over stored runs.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benchmark_run.h"
#include "command_line.h"
#include "console.h"
#include "dll_search.h"
#include "exit_codes.h"
#include "gate_command.h"
#include "interrupt.h"
#include "kelvoran/diskbench.h"
#include "library_reports.h"
#include "metrics_textfile.h"
#include "options.h"
#include "output_format.h"
#include "preflight.h"
#include "progress_display.h"
#include "render.h"
#include "run_keeping.h"
#include "run_table.h"
#include "serve_command.h"
#include "session_run.h"
#include "stored_run_commands.h"

namespace {

bool colour_wanted() {
    return std::getenv("NO_COLOR") == nullptr && console_can_colour(stdout);
}

// A finished pass can still hold a chosen test without a figure: one whose requests never
// completed in its time. Each is named on standard error.
bool every_chosen_test_measured(const run_record& record) {
    bool all = true;
    for (const test_summary& s : record.summary) {
        if (s.missed == 0) continue;
        std::fprintf(stderr,
                     "kvdiskbench: no measurement for %s: no request completed in its %d s\n",
                     TEST_CATALOGUE[s.test].label, record.settings.duration_s);
        all = false;
    }
    return all;
}

// A record without a pass (a refused start) is still a record; the other formats draw passes.
void print_run_as(render_format format, const run_record& record) {
    if (format != render_format::json && record.passes.empty()) return;
    print_rendered(render_record(record, format), format);
}

// Seconds below a minute, else m:ss as the progress line counts time.
std::string minutes_text(double seconds) {
    char text[32];
    if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
        return text;
    }
    long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

int print_outcome(const cli_options& options, const preflight_result& checked, int interrupted_by,
                  const run_record& record, double preparation_s) {
    // One report per pass, one per line, each as the library wrote it.
    if (options.json)
        for (const std::string& pass : record.passes) std::printf("%s\n", pass.c_str());
    if (options.print_format) print_run_as(options.format, record);
    bool table = !options.json && !options.print_format;
    if (record.outcome == run_outcome::failed) {
        // What the run measured before it failed is shown as it is kept; a dash marks the rest.
        if (table && run_record_passes_measured(record) > 0) {
            run_table_print(stdout, record, checked.full_dir, colour_wanted());
            if (!record.warnings.empty()) std::printf("\n%s", warning_lines_text(record).c_str());
        }
        std::string cause = record.passes.empty() || record.error != LIBRARY_FILL_FAILED
                                ? std::string()
                                : fill_failure_cause(checked);
        if (!cause.empty()) return command_failed("the test file could not be filled: " + cause);
        command_failed(record.error);
        // A refused start never reached the directory; a failed pass may have.
        std::string context = record.passes.empty() ? std::string() : failure_context(checked);
        if (!context.empty()) std::fprintf(stderr, "kvdiskbench: %s\n", context.c_str());
        return EXIT_FAILED;
    }
    if (table) run_table_print(stdout, record, checked.full_dir, colour_wanted());
    if (table && !record.warnings.empty()) std::printf("\n%s", warning_lines_text(record).c_str());
    if (table && record.settings.until_steady > 0)
        std::printf("\n%s", steady_lines_text(record).c_str());
    // Each pass writes a whole test file of its own before its tests, which a person waiting on
    // several passes may take for slowness of the tests.
    if (table)
        std::printf("\nTime: %s, of which preparation (writing the test file%s) %s.\n",
                    minutes_text(record.elapsed_s).c_str(),
                    record.passes.size() > 1 ? ", once in each pass" : "",
                    minutes_text(preparation_s).c_str());
    if (interrupted_by != 0) return exit_after_signal(interrupted_by);
    if (record.outcome != run_outcome::done)
        return command_failed("the benchmark ended without finishing");
    return every_chosen_test_measured(record) ? EXIT_DONE : EXIT_FAILED;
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

// The stored-run commands print their output as they go; it must have reached its reader too.
int run_stored_command(const stored_run_command& command, const std::vector<std::string>& args) {
    errno = 0;
    return flush_output(stored_run_command_main(command, args), "the output");
}

std::vector<std::string> command_names() {
    std::vector<std::string> names{"serve", "gate"};
    for (const stored_run_command& c : stored_run_commands()) names.push_back(c.name);
    return names;
}

// Without a command: a benchmark of DIR.
int benchmark_command(const std::vector<std::string>& args) {
    cli_options options;
    errno = 0;
    if (std::optional<int> end = options_parse(args, options))
        return flush_output(*end, "the output");

    // Checked first: a refused directory is an outcome that the metrics file must show.
    if (int refused = textfile_check(options); refused != EXIT_DONE) return refused;
    preflight_result checked = preflight_check(options.dir, options.size_mib);
    if (checked.refused) {
        textfile_write_refused(options, checked.message);
        std::string command = command_near(options.dir, command_names());
        if (!command.empty() && checked.message.rfind("no such directory", 0) == 0)
            checked.message += "; did you mean the command 'kvdiskbench " + command + "'?";
        std::fprintf(stderr, "kvdiskbench: %s\n", checked.message.c_str());
        return EXIT_USAGE;
    }

    if (!console_stdout_usable())
        return command_failed("standard output is closed: the result could not be written");
    run_keeping keeping;
    if (int refused = run_keeping_open(options, keeping); refused != EXIT_DONE) {
        textfile_write_refused(options, "the history or --output cannot be used");
        return refused;
    }
    interrupt_install();
    progress_display display =
        progress_display_open(stderr, console_is_terminal(stderr), options.quiet, options.test_mask,
                              options.duration_s * 1000);
    run_record record =
        run_record_new(run_settings{options.dir, options.size_mib, options.test_mask,
                                    options.duration_s, options.passes, options.until_steady});
    record.label = options.label;
    record.round = options.round;
    double preparation_s = 0.0;
    int interrupted_by = session_run(options, checked.test_file, display, record, preparation_s);
    progress_display_close(display);
    // Kept before the table is printed, so that the program ends as soon as the table is there.
    int kept = run_keeping_finish(keeping, options, record);
    errno = 0;
    int code = flush_result(print_outcome(options, checked, interrupted_by, record, preparation_s));
    return code != EXIT_DONE ? code : kept;
}

}  // namespace

int main(int argc, char** argv) {
    dll_search_system_only();
    console_use_utf8();
    std::vector<std::string> args = console_utf8_arguments(argc, argv);
    if (args.size() > 1 && args[1] == "serve") return serve_command(args);
    if (args.size() > 1 && args[1] == "gate") return gate_command(args);
    if (args.size() > 1)
        for (const stored_run_command& c : stored_run_commands())
            if (args[1] == c.name) return run_stored_command(c, args);
    return benchmark_command(args);
}
