// Command-line parsing with CLI11; the checks give one-line refusals that name the allowed range.
#include "options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>

#include "kelvoran/diskbench.h"
#include "render.h"
#include "test_selection.h"

namespace {

// The longest directory text that the library accepts, in bytes.
constexpr size_t DIR_MAX_BYTES = 959;

// Numbers stay text until this check has passed, so that CLI11's own conversion (which reads
// "010" as octal) never decides a value.
CLI::Validator whole_number_in(int low, int high, const std::string& unit) {
    std::string range = std::to_string(low) + " to " + std::to_string(high) + " (" + unit + ")";
    auto check = [low, high, range](std::string& text) -> std::string {
        long long value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
            return "'" + text + "' is not a whole number; the allowed range is " + range;
        if (ec == std::errc::result_out_of_range || value < low || value > high)
            return text + " is outside the allowed range " + range;
        return std::string();
    };
    return CLI::Validator(check, std::to_string(low) + ".." + std::to_string(high));
}

// Only called on text that whole_number_in has accepted.
int checked_number(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

CLI::Validator test_list() {
    auto check = [](std::string& text) { return test_selection_parse(text).error; };
    return CLI::Validator(check, "");
}

CLI::Validator directory_text() {
    auto check = [](std::string& text) -> std::string {
        if (text.empty()) return "the directory must not be empty";
        if (text.size() > DIR_MAX_BYTES)
            return "the directory text has " + std::to_string(text.size()) +
                   " bytes; the allowed length is 1 to 959 bytes";
        return std::string();
    };
    return CLI::Validator(check, "");
}

CLI::Validator output_file_name() {
    auto check = [](std::string& text) -> std::string {
        render_format format;
        if (render_format_from_path(text, format)) return std::string();
        return "'" + text + "' does not end in .json, .csv, .md, .svg or .html";
    };
    return CLI::Validator(check, "");
}

}  // namespace

int options_parse(const std::vector<std::string>& args, cli_options& options) {
    CLI::App app(
        "Measures the storage under DIR: sequential and random reads and writes of a "
        "test file, reported as MB/s, IOPS and mean latency.",
        "kvdiskbench");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string(diskbench_version()),
                         "Print the library's version and exit");
    app.footer(
        "Tests: seq1m-q8t1, seq1m-q1t1, rnd4k-q32t1, rnd4k-q1t1 run the read and the write test\n"
        "of a pair; add :read or :write for one of them. 'all' runs the eight; a mask such as\n"
        "0x11 chooses tests by bit (0x01 SEQ1M Q8T1 read, 0x02 its write, ... 0x80 RND4K Q1T1\n"
        "write). Exit codes: 0 done, 1 failed, 2 refused option, 130 interrupted.\n"
        "Stored runs: kvdiskbench history | show ID | compare ID ID | export ID --format F |\n"
        "delete ID (each with --help).");

    std::string size = std::to_string(options.size_mb);
    std::string duration = std::to_string(options.duration_s);
    std::string tests = "all";
    app.add_option("DIR", options.dir, "Directory on the volume to measure")
        ->check(directory_text())
        ->capture_default_str();
    app.add_option("-s,--size", size, "Test-file size in MiB, 64 to 32768")
        ->type_name("MIB")
        ->check(whole_number_in(64, 32768, "MiB"))
        ->capture_default_str();
    app.add_option("-t,--tests", tests, "Tests to run: a comma list (see below)")
        ->type_name("LIST")
        ->check(test_list())
        ->capture_default_str();
    app.add_option("-d,--duration", duration, "Run time of each test, 1 to 60")
        ->type_name("SECONDS")
        ->check(whole_number_in(1, 60, "seconds"))
        ->capture_default_str();
    app.add_flag("--json", options.json,
                 "Print the library's JSON result report instead of the table");
    app.add_flag("-q,--quiet", options.quiet, "Show no progress");

    std::string passes = std::to_string(options.passes);
    std::string format;
    app.add_option("-n,--passes", passes, "Runs of the whole benchmark, 1 to 9")
        ->type_name("N")
        ->check(whole_number_in(1, 9, "passes"))
        ->capture_default_str();
    app.add_option("--output", options.output,
                   "Also write the run to FILE: .json (the run record), .csv, .md, .svg or .html")
        ->type_name("FILE")
        ->check(output_file_name());
    app.add_option("--format", format, "'record': print the run record (JSON) instead of the table")
        ->type_name("record")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "record" ? std::string() : "'" + text + "' is not 'record'";
            },
            ""));
    app.add_flag("--no-save", options.no_save, "Do not keep the run in the history");
    app.add_option("--history-file", options.history_file, "History database to use")
        ->type_name("FILE");

    // CLI11 takes the arguments in reverse order and without the program name.
    std::vector<std::string> rest(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kvdiskbench: %s (see --help)\n", e.what());
        return EXIT_USAGE;
    }
    options.size_mb = checked_number(size);
    options.duration_s = checked_number(duration);
    options.test_mask = test_selection_parse(tests).mask;
    options.passes = checked_number(passes);
    options.print_record = format == "record";
    if (options.print_record && options.json) {
        std::fprintf(stderr, "kvdiskbench: --json and --format record exclude each other (see --help)\n");
        return EXIT_USAGE;
    }
    return -1;
}
