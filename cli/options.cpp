// Command-line parsing with CLI11; the checks give one-line refusals that name the allowed range.
#include "options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>

#include "command_line.h"
#include "kelvoran/diskbench.h"
#include "output_format.h"
#include "render.h"
#include "run_record.h"
#include "setting_limits.h"
#include "stored_run_commands.h"
#include "test_selection.h"

namespace {

// Numbers stay text until this check has passed, so that CLI11's own conversion (which reads
// "010" as octal) never decides a value.
CLI::Validator whole_number_in(const setting_field& field) {
    // The range text and both bounds are copied into the lambda, so the validator that CLI11
    // stores does not depend on field still existing when parsing runs.
    std::string range = setting_range_text(field);
    auto check = [low = field.low, high = field.high, range](std::string& text) -> std::string {
        // Read as a long long, so a number too large for an int is still compared with the bounds
        // and refused for its size. from_chars works in base 10 here: "010" is 10, and a leading
        // "+" or space is not a number.
        long long value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The end pointer catches trailing text: "12x" stops at the x and is refused as no whole
        // number. Digits too many for a long long are still consumed to their end, so they pass
        // this test and get the range refusal below.
        if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
            return "'" + text + "' is not a whole number; the allowed range is " + range;
        if (ec == std::errc::result_out_of_range || value < low || value > high)
            return "'" + text + "' is outside the allowed range " + range;
        return std::string();
    };
    // CLI11 shows this description, such as "1..64" for bounds of 1 and 64, beside the option's
    // type name in --help.
    return CLI::Validator(check, std::to_string(field.low) + ".." + std::to_string(field.high));
}

// Only called on text that whole_number_in has accepted.
int checked_number(const std::string& text) {
    // The result code of from_chars is not looked at, so text that is not a number would quietly
    // give 0. The bounds of the field must also fit an int.
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

CLI::Validator test_list() {
    auto check = [](std::string& text) {
        // The mask is thrown away: this pass only yields the refusal text, for one -t item at a
        // time. options_parse parses the joined list again to keep the mask.
        int mask = 0;
        return test_selection_parse(text, mask).error;
    };
    // An empty description leaves the type name in --help as it is.
    return CLI::Validator(check, "");
}

CLI::Validator directory_text() {
    auto check = [](std::string& text) { return directory_text_check(text).error; };
    return CLI::Validator(check, "");
}

CLI::Validator format_name() {
    auto check = [](std::string& text) { return format_name_refusal(text); };
    return CLI::Validator(check, "");
}

// What --format and --output leave printed and written; EXIT_USAGE after a refusal.
std::optional<int> output_choose(const std::string& format_name, cli_options& options) {
    // Needs options.output already filled, since the format depends on both the file's name and
    // --format.
    output_format chosen = output_format_choose(format_name, options.output);
    if (!chosen.refusal.empty()) return command_refused("kvdiskbench", chosen.refusal);
    options.format = chosen.format;
    // With --output, --format describes the file and the table stays on standard output. So
    // "--json --format json" is refused below, while the same with "--output run.json" passes that
    // check.
    options.print_format = !format_name.empty() && options.output.empty();
    if (options.print_format && options.json)
        return command_refused("kvdiskbench",
                               "--json and --format " + format_name + " exclude each other");
    return std::nullopt;
}

// CLI11's own texts, said as the tool says its other refusals.
std::string tool_message(const CLI::ParseError& error) {
    // Only ArgumentMismatch errors are reworded, recognised by phrases in CLI11's English text. A
    // phrase that no longer matches falls through to the unchanged message.
    std::string text = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) return text;
    // "json was given a disallowed flag override" becomes "--json takes no value".
    if (size_t at = text.find(" was given a disallowed flag override"); at != std::string::npos)
        return "--" + text.substr(0, at) + " takes no value";
    // "--size: 1 required MIB missing" becomes "--size needs a value".
    if (size_t colon = text.find(':');
        colon != std::string::npos && text.find(" missing") != std::string::npos)
        return text.substr(0, colon) + " needs a value";
    return text;
}

}  // namespace

// Numbers, the test list and the format go into local strings and are converted only after the
// whole line has parsed; the directory, flags and file names are bound straight to options. When
// an exit code is returned, options may therefore be partly filled and must not be used.
std::optional<int> options_parse(const std::vector<std::string>& args, cli_options& options) {
    CLI::App app("Measures the storage under DIR: MB/s, IOPS and latency of reads and writes.",
                 "kvdiskbench");
    // Set before any option is added, because each option copies these defaults when it is
    // created. Of "-s 100 -s 200" the 200 counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // kvdiskbench has no version of its own: it is released with the library.
    app.set_version_flag("--version",
                         "kvdiskbench (kelvoran-diskbench) " + std::string(diskbench_version()),
                         "Print the version of kvdiskbench and exit");
    app.footer(test_selection_help() +
               "\n"
               "Requests are unbuffered and writes written through (O_DIRECT with O_DSYNC; on\n"
               "Windows no buffering with write-through): compare the writes with fio's\n"
               "--direct=1 --sync=dsync, also O_DSYNC. fio's --sync=1 is O_SYNC, which waits\n"
               "for the file's times too and measures lower; --direct=1 alone measures a\n"
               "volatile cache. MB is 10^6 bytes, MiB 2^20.\n"
               "A RAM-backed DIR (tmpfs, ramfs, devtmpfs) measures memory; the table says so.\n"
               "An existing DIR/" +
               std::string(TEST_FILE_NAME) + " of this user's is overwritten and deleted.\n" +
               "\n"
               "--until-steady[=MAX] runs passes until each test's last five agree (range of\n"
               "MB/s within 20 % of their mean, trend within 10 %), at most MAX passes.\n"
               "\n"
               "Exit codes: 0 done, 1 failed, 2 refused before starting; after an interrupt,\n"
               "with what was measured printed: 129 hangup, 130 Ctrl-C, 143 SIGTERM. A second\n"
               "Ctrl-C quits at once and may leave the test file behind.\n"
               "\n"
               "--format prints the run as " +
               render_format_names() +
               "\n"
               "in place of the table ('record' is json: the run record). With --output it is\n"
               "the file's format, and the file's name must not end in another format's\n"
               "extension.\n"
               "\n" +
               commands_help());

    // These start as the defaults in options, so --help can show them and checked_number has valid
    // text to convert when the option is not given.
    std::string size = std::to_string(options.size_mib);
    std::string duration = std::to_string(options.duration_s);
    std::vector<std::string> tests{"all"};
    app.add_option("DIR", options.dir, "Directory on the volume to measure")
        ->check(directory_text())
        ->capture_default_str();
    app.add_option("-s,--size", size, "Test-file size in MiB, " + setting_bounds_text(SIZE_FIELD))
        ->type_name("MIB")
        ->check(whole_number_in(SIZE_FIELD))
        ->capture_default_str();
    // Each -t takes exactly one word, so in "-t LIST DIR" the directory is not swallowed as a
    // second list. TakeAll replaces the TakeLast default, so lists from repeated -t add up.
    app.add_option("-t,--tests", tests, "Tests to run: a comma list (see below)")
        ->type_name("LIST")
        ->check(test_list())
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->default_str("all");
    app.add_option("-d,--duration", duration,
                   "Run time of each test, " + setting_bounds_text(DURATION_FIELD))
        ->type_name("SECONDS")
        ->check(whole_number_in(DURATION_FIELD))
        ->capture_default_str();
    // Without the disabled override CLI11 would accept "--json=false"; now it raises the error
    // that tool_message rewords.
    app.add_flag("--json", options.json, "Print the library's JSON report, not the table")
        ->disable_flag_override();
    app.add_flag("-q,--quiet", options.quiet, "Show no progress")->disable_flag_override();

    std::string passes = std::to_string(options.passes);
    std::string format;
    // Kept so that --until-steady can exclude it: both decide the number of passes.
    CLI::Option* passes_option =
        app.add_option("-n,--passes", passes,
                       "Runs of the whole benchmark, " + setting_bounds_text(PASSES_FIELD))
            ->type_name("N")
            ->check(whole_number_in(PASSES_FIELD))
            ->capture_default_str();
    std::string until_steady;
    app.add_option("--until-steady", until_steady,
                   "Passes until steady, at most MAX (default " +
                       std::to_string(UNTIL_STEADY_FIELD.fallback) + ")")
        ->type_name("[MAX]")
        ->expected(0, 1)
        ->check(whole_number_in(UNTIL_STEADY_FIELD))
        ->excludes(passes_option);
    app.add_option("-o,--output", options.output,
                   "Also write FILE: " + render_extension_names(" ", " "))
        ->type_name("FILE");
    app.add_option("--format", format, "The run in this format, not the table (see below)")
        ->type_name("FORMAT")
        ->check(format_name());
    app.add_flag("--no-save", options.no_save, "Do not keep the run in the history")
        ->disable_flag_override();
    history_file_option(app, options.history_file);
    app.add_option("--textfile", options.textfile, "Keep the run's metrics in DIR/kvdiskbench.prom")
        ->type_name("DIR");
    app.add_option("--label", options.label, "A name for the run: an inventory's host name")
        ->type_name("NAME");
    app.add_option("--round", options.round, "The fleet round the run belongs to")
        ->type_name("ID")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return round_id_valid(text) ? std::string()
                                            : "a round is 1 to 64 of A-Z a-z 0-9 . _ : -";
            },
            "ID"));

    // Arguments left over are refused below in the tool's own words.
    app.allow_extras();
    if (std::optional<int> end = command_line_parse(app, args, 1, "kvdiskbench", tool_message))
        return end;
    if (!app.remaining().empty()) {
        // A copy, because remaining() returns a temporary vector. Only the first leftover is
        // reported.
        const std::string extra = app.remaining().front();
        if (!extra.empty() && extra[0] == '-')
            std::fprintf(stderr, "kvdiskbench: unknown option '%s' (see --help)\n", extra.c_str());
        else
            std::fprintf(stderr,
                         "kvdiskbench: one directory only; '%s' is one too many (see --help)\n",
                         extra.c_str());
        return EXIT_USAGE;
    }
    // "-t A -t B" gives "A,B", the same as one comma list.
    std::string list;
    for (const std::string& item : tests) list += (list.empty() ? "" : ",") + item;
    options.size_mib = checked_number(size);
    options.duration_s = checked_number(duration);
    // The returned error is not read here, as test_list has already checked each item.
    test_selection_parse(list, options.test_mask);
    options.passes = checked_number(passes);
    // The count tells "--until-steady" without a value from no option at all, since both leave the
    // string empty.
    if (app.count("--until-steady") > 0) {
        options.until_steady =
            until_steady.empty() ? UNTIL_STEADY_FIELD.fallback : checked_number(until_steady);
        // The cap doubles as the pass count: "--until-steady=12" sets both fields to 12. No -n
        // value is lost, as the two options exclude each other.
        options.passes = options.until_steady;
    }
    // Last, because it reads options.output and options.json, which parsing has filled by now.
    return output_choose(format, options);
}
