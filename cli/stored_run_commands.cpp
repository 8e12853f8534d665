// The table of the commands over stored runs, and the one way each of them is read and run.
#include "stored_run_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "fleet_commands.h"
#include "history_commands.h"
#include "openmetrics.h"
#include "output_format.h"
#include "prune_command.h"
#include "serve_command.h"

namespace {

// Holds the table of commands over stored runs and the one path that runs a row of it.
// stored_run_command_main lets the row's setup declare its options, parses the arguments into a
// stored_run_options, calls the row's prepare if it has one, and only then opens the history and
// calls act. The validators and the prepare functions refuse bad input before the history is
// touched, and act relies on what they left in the options. The same table supplies the command
// list for the program's help, and command_near finds the command closest to a mistyped word.
CLI::Validator run_id() {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // message. The other validators here follow the same convention.
    auto check = [](std::string& text) -> std::string {
        int64_t id = 0;
        return run_id_parse(text, id)
                   ? std::string()
                   : "'" + text + "' is not a run id, as 'kvdiskbench history' lists them";
    };
    return CLI::Validator(check, "");
}

// With a count above 0 the ids are required and must be exactly that many; with 0, as fleet
// passes, they may be left out or be any number. The check runs on each id by itself.
void add_run_ids(CLI::App& app, stored_run_options& options, int count, const char* help) {
    CLI::Option* ids = app.add_option("ID", options.ids, help)->check(run_id())->type_name("ID");
    if (count > 0) ids->required()->expected(count);
}

CLI::Validator format_name(const std::string& own_name = std::string()) {
    // own_name is captured by copy because the validator is kept in the app and runs during
    // parsing, long after this function has returned.
    auto check = [own_name](std::string& text) { return format_name_refusal(text, own_name); };
    return CLI::Validator(check, "");
}

void add_output(CLI::App& app, stored_run_options& options) {
    app.add_option("-o,--output", options.output, "File to write instead of standard output")
        ->type_name("FILE");
}

// A date or a moment, as the records write them, so that text order is time order.
bool since_well_formed(const std::string& text) {
    // A 'd' stands for a digit, any other character for itself. The first 10 characters are the
    // shape of a plain date, so one pattern serves both lengths.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    // Only 10 or 20 characters pass: "2024-05-01" does, "2024-05-01T10" with its 13 does not. This
    // also keeps shape[i] within bounds in the loop.
    if (text.size() != 10 && text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

void history_options(CLI::App& app, stored_run_options& options) {
    // The range's own text would show a bound no one types; the refusal still names it.
    app.add_option("--limit", options.filter.limit, "Only the newest N runs, N from 1")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                int64_t n = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                // Parsing has to end at the end of the text, or "10x" would pass as 10. An empty
                // text and a number too large for 64 bits are caught by ec, 0 and negative numbers
                // by the lower bound. The upper bound is 1099511627776.
                if (ec != std::errc() || end != text.data() + text.size() || n < 1 ||
                    n > (int64_t{1} << 40))
                    return "'" + text + "' is not a whole number from 1 to " +
                           std::to_string(int64_t{1} << 40);
                return std::string();
            },
            ""));
}

void one_run_id(CLI::App& app, stored_run_options& options) {
    add_run_ids(app, options, 1, "Run id from 'kvdiskbench history'");
}

void two_run_ids(CLI::App& app, stored_run_options& options) {
    add_run_ids(app, options, 2, "Two run ids");
}

void export_options(CLI::App& app, stored_run_options& options) {
    add_run_ids(app, options, 1, "Run id");
    // No own name is given to format_name here, unlike in fleet_options, which adds "text" for its
    // own table.
    app.add_option("--format", options.format, render_format_names() + "; json is the run record")
        ->type_name("FORMAT")
        ->check(format_name());
    add_output(app, options);
}

void import_options(CLI::App& app, stored_run_options& options) {
    app.add_option("PATH", options.paths, "Record files or directories")
        ->required()
        ->type_name("FILE|DIR");
}

// The render table's names of the forms that a fleet has.
std::string fleet_format_names() {
    std::vector<std::string> names;
    for (const render_format_facts& f : render_formats())
        if (f.fleet) names.push_back(f.name);
    std::string out;
    // The separator goes before each name but the first, and the last one gets " or ": three names
    // read "a, b or c", two read "a or b", and one stands alone.
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

void fleet_options(CLI::App& app, stored_run_options& options) {
    // The ids stay text while parsing; choose_fleet_format turns them into numbers in the filter,
    // where the other choices of runs are written directly.
    add_run_ids(app, options, 0, "Run ids");
    app.add_option("--name", options.filter.name_glob, "Label pattern, such as 'rack2-*'")
        ->type_name("PATTERN");
    app.add_option("--since", options.filter.since_utc,
                   "Runs started on or after YYYY-MM-DD[THH:MM:SSZ]")
        ->type_name("DATE")
        ->check(CLI::Validator(
            [](std::string& text) {
                return since_well_formed(text)
                           ? std::string()
                           : "'" + text + "' is not YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ";
            },
            ""));
    app.add_option("--round", options.filter.round, "The runs of fleet round ID")
        ->type_name("ID")
        ->check(CLI::Validator(
            [](std::string& text) {
                return round_id_valid(text)
                           ? std::string()
                           : "'" + text + "' is not 1 to 64 of A-Z a-z 0-9 . _ : -";
            },
            ""));
    app.add_flag("--last-import", options.filter.last_import,
                 "The runs of the latest import (the default when no run has a round)");
    // Whether a baseline fits the output is decided in choose_fleet_format, since that depends on
    // --format and on the file's name together.
    app.add_option("--baseline", options.baseline_round,
                   "Flag the hosts that regressed against their own run in this round")
        ->type_name("ROUND");
    app.add_option("--format", options.format, "text (the default), " + fleet_format_names())
        ->type_name("FORMAT")
        ->check(format_name("text"));
    add_output(app, options);
}

// Standard output takes any format; a file's name must agree with the format, or name it.
int choose_export_format(stored_run_options& options) {
    // The typed format and the file name are judged together, which a validator on either option
    // could not do. A refusal ends the command here, before the history is opened.
    output_format chosen = output_format_choose(options.format, options.output);
    if (!chosen.refusal.empty()) return command_refused("kvdiskbench export", chosen.refusal);
    options.chosen = chosen.format;
    return EXIT_DONE;
}

// Text unless a format is named, by --format or by the file's name.
int choose_fleet_format(stored_run_options& options) {
    // "text" is fleet's own name and not one of the render formats, so it is passed on below as if
    // no format had been typed, which leaves the decision to the file's name.
    bool text = options.format == "text";
    output_format chosen =
        output_format_choose(text ? std::string() : options.format, options.output);
    // --format text was typed, yet the file's name selected a render format: the two contradict
    // each other, and neither silently wins.
    if (text && chosen.choice == format_choice::chosen)
        return command_refused("kvdiskbench fleet",
                               format_disagreement(options.format, options.output));
    if (chosen.choice == format_choice::refused)
        return command_refused("kvdiskbench fleet", chosen.refusal);
    // Has to follow the refusal check, because the format is looked up only once one has really
    // been chosen.
    if (chosen.choice == format_choice::chosen && !render_format_info(chosen.format).fleet)
        return command_refused("kvdiskbench fleet",
                               std::string(FLEET_HAS_NO_METRICS) +
                                   ", and 'kvdiskbench export ID --format openmetrics' one "
                                   "stored run's");
    // Neither the option nor the file's name selected a render format, so the result is fleet's
    // own table. This covers both a typed "text" and no format at all.
    options.fleet_text = chosen.choice != format_choice::chosen;
    // Needs fleet_text from the line above: a file name that selects a render format rules out
    // --baseline just as --format does.
    if (!options.baseline_round.empty() && !options.fleet_text)
        return command_refused("kvdiskbench fleet", "--baseline is shown in the text format only");
    options.chosen = chosen.format;
    history_filter& filter = options.filter;
    for (const std::string& text_id : options.ids) {
        int64_t id = 0;
        // The result can be ignored because the run_id validator has already parsed each of these
        // texts during the command line's reading. Calling this function before that would let an
        // unparsable id through.
        run_id_parse(text_id, id);
        filter.ids.push_back(id);
    }
    return EXIT_DONE;
}

// The first lines of each command's --help.
constexpr const char* COMPARE_SUMMARY =
    "Compares two stored runs per test: the best MB/s of each (the median of each when they "
    "measured\n"
    "different numbers of passes), the change in percent and, with three or more passes on both\n"
    "sides, whether the difference is beyond the spread.";
constexpr const char* IMPORT_SUMMARY =
    "Stores run records (kvdiskbench --format record) in the history: each FILE,\n"
    "and every .json file below each DIR. A record stored already is left as it\n"
    "is; a file that is not a readable record is named and skipped, and the rest\n"
    "are imported (exit code 1 when any was skipped).";
constexpr const char* FLEET_SUMMARY =
    "Shows many hosts' runs side by side: per test each host's best MB/s, its\n"
    "difference from the fleet's median, IOPS and latency and, with three or more\n"
    "hosts, the hosts far from the rest. The runs: the IDs given, those whose label\n"
    "(or host name) matches --name, those since a date, those of a --round, or,\n"
    "when none of these is given, the latest round with the hosts of its inventory\n"
    "that have no result (the latest import when no run has a round).";

constexpr const char* PRUNE_SUMMARY =
    "Removes the runs that started more than N days ago, with their passes, and\n"
    "says how many it removed. The newest run of each label (or host name) and\n"
    "directory is kept however old it is, unless --all-labels is given.";

// Fields a row leaves out take the defaults of stored_run_command: no prepare, read access, output
// that is printed, and a missing history file as an error. The designators must keep the order in
// which the struct declares its fields. The order of the rows is the order in the program's help.
constexpr stored_run_command COMMANDS[] = {
    {.name = "history",
     .usage = "",
     .brief = "list the stored runs, newest first",
     .summary = "Lists the stored runs, newest first.",
     .setup = history_options,
     .act = list_runs,
     .none_without_file = true},
    {.name = "show",
     .usage = "ID",
     .brief = "show a stored run with its conditions",
     .summary = "Shows a stored run.",
     .setup = one_run_id,
     .act = show_run},
    {.name = "compare",
     .usage = "ID ID",
     .brief = "compare two stored runs, test by test",
     .summary = COMPARE_SUMMARY,
     .setup = two_run_ids,
     .act = compare_runs},
    {.name = "export",
     .usage = "ID",
     .brief = "export a stored run in another format",
     .summary = "Writes a stored run to standard output or FILE.",
     .setup = export_options,
     .prepare = choose_export_format,
     .act = export_run},
    // Only a deletion and an import write; the others read a file that may be read-only or on a
    // read-only volume.
    {.name = "delete",
     .usage = "ID",
     .brief = "delete a stored run",
     .summary = "Deletes a stored run.",
     .setup = one_run_id,
     .act = delete_run,
     .access = history_access::change},
    {.name = "import",
     .usage = "FILE|DIR...",
     .brief = "import records, such as other hosts' runs",
     .summary = IMPORT_SUMMARY,
     .setup = import_options,
     .act = import_records,
     .access = history_access::keep,
     .prints = false},
    {.name = "fleet",
     .usage = "[ID...]",
     .brief = "show many hosts' runs side by side",
     .summary = FLEET_SUMMARY,
     .setup = fleet_options,
     .prepare = choose_fleet_format,
     .act = show_fleet},
    {.name = "prune",
     .usage = "--keep-days N",
     .brief = "remove the runs older than N days",
     .summary = PRUNE_SUMMARY,
     .setup = prune_options,
     .act = prune_runs,
     .access = history_access::change},
};

// Edits (insert, delete, replace, swap two neighbours) from one text to the other.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
    // The extra row and column stand for the empty prefixes.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Reaching an empty text takes i deletions, and starting from one, in the next line, takes j
    // insertions.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of a deletion, an insertion and a replacement; the comparison adds 0
            // when the characters are equal and 1 when they differ.
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two swapped neighbours cost one edit instead of two replacements. For "hsitory" and
            // "history" at i = j = 3, "si" and "is" cross over, so d[3][3] becomes d[1][1] + 1 =
            // 1, and the equal rest keeps the distance at 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The parser's own words about a count of run ids, said as this tool says it.
std::string parse_message(const CLI::ParseError& error, const std::string& command) {
    std::string text = error.what();
    // This recognises CLI11's English wording, not an error type. If the library words a message
    // differently, it matches nothing here and is shown unchanged.
    bool count = text.find("required but received") != std::string::npos ||
                 (text.rfind("ID", 0) == 0 && text.find("is required") != std::string::npos);
    if (text.rfind("The following argument", 0) == 0) {
        // The unexpected arguments follow a colon and a space, and only the first one listed is
        // reported. "The following argument was not expected: --foo" becomes "unknown option
        // '--foo'", and with 7 in its place "'7' is one too many".
        std::string extra = text.substr(text.find(':') + 2);
        extra = extra.substr(0, extra.find(' '));
        return extra.rfind('-', 0) == 0 ? "unknown option '" + extra + "'"
                                        : "'" + extra + "' is one too many";
    }
    if (!count) return text;
    // Among the commands that demand a fixed count of ids, compare alone takes two, so a new row
    // with another count needs its own wording here.
    return command == "compare" ? "takes two run ids, as 'kvdiskbench history' lists them"
                                : "takes one run id, as 'kvdiskbench history' lists it";
}

}  // namespace

std::span<const stored_run_command> stored_run_commands() {
    // The span refers to the constant table itself, which lasts as long as the program, so callers
    // may keep pointers to its rows.
    return COMMANDS;
}

std::string commands_help() {
    struct line {
        std::string usage;
        std::string brief;
    };
    // These three have no row in COMMANDS, so their help lines are written out here.
    std::vector<line> lines{{"[DIR]", "measure the volume that holds DIR, as above"},
                            {std::string("serve"), SERVE_BRIEF},
                            {std::string("gate [DIR]"), "judge a run against a --baseline REF"}};
    // The space is added only when there is a usage, so "history" does not end in a blank that
    // would count towards the column's width.
    for (const stored_run_command& c : COMMANDS)
        lines.push_back({std::string(c.name) + (c.usage[0] != '\0' ? " " : "") + c.usage, c.brief});
    size_t width = 0;
    for (const line& l : lines) width = std::max(width, l.usage.size());
    std::string out = "Commands (each with --help):\n";
    for (const line& l : lines)
        out += "  kvdiskbench " + l.usage + std::string(width - l.usage.size() + 2, ' ') + l.brief +
               "\n";
    return out;
}

int stored_run_command_main(const stored_run_command& command,
                            const std::vector<std::string>& args) {
    const std::string name = std::string("kvdiskbench ") + command.name;
    // Declared before the app, and so destroyed after it: the app's options hold references to
    // these fields and write into them while parsing.
    stored_run_options options;
    CLI::App app(command.summary, name);
    history_file_option(app, options.history_file);
    command.setup(app, options);
    auto words = [&command](const CLI::ParseError& e) { return parse_message(e, command.name); };
    // A value here means the command is over, and it is the exit code to return.
    if (std::optional<int> end = command_line_parse(app, args, 2, name, words)) return *end;
    // Runs after parsing, because it needs the options filled, and before the history is opened,
    // so that a refused format never touches the file.
    if (command.prepare != nullptr)
        if (int refused = command.prepare(options); refused != EXIT_DONE) return refused;
    // Checked before the history is opened, so delete and prune remove nothing when they could not
    // report it. Naming a file with -o skips the check, and so does import, whose row has prints
    // set to false.
    if (command.prints && options.output.empty() && !console_stdout_usable())
        return command_failed("standard output is closed: nothing could be written");

    history_store store;
    store_result opened = history_open_at(options.history_file, command.access, store);
    if (!opened.ok()) {
        // A missing file is acceptable only if the row allows it and the default file is meant. A
        // file named by the user that does not exist is an error even for history.
        if (opened.status == store_status::missing && command.none_without_file &&
            options.history_file.empty()) {
            // store.path is read after a failed open, so history_open_at has to set it in that
            // case as well.
            std::printf("No stored runs: no run has been kept yet (%s does not exist)\n",
                        store.path.c_str());
            return EXIT_DONE;
        }
        return command_failed(opened.message);
    }
    // The exit code is kept until the store is closed and the output flushed, so both happen
    // whether or not the action succeeded. An early return added between them would skip that.
    int code = command.act(store, options);
    history_close(store);
    std::fflush(stdout);
    return code;
}

std::string command_near(const std::string& word, const std::vector<std::string>& commands) {
    // A slash, a backslash or a dot marks the word as a path, for which no command is suggested.
    if (word.find_first_of("/\\.") != std::string::npos) return std::string();
    std::string best;
    // The limit is exclusive, so at most two edits are accepted, and it shrinks with each better
    // match.
    size_t closest = 3;
    for (const std::string& name : commands) {
        size_t distance = edit_distance(word, name);
        // The second condition is stricter for short names, as the halving rounds down: "show"
        // gives 2 and allows one edit, "history" gives 3 and allows two. Without it a short
        // unrelated word would match too easily. On equal distances the earlier name in the list
        // stays.
        if (distance < closest && distance < name.size() / 2) {
            closest = distance;
            best = name;
        }
    }
    return best;
}
