// The gate's command line, its baseline (a stored run, a record file or the median of the last
// runs like this one), the run it judges (measured now or stored) and its outputs.
#include "gate_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "history_store.h"
#include "interrupt.h"
#include "output_file.h"
#include "preflight.h"
#include "progress_display.h"
#include "record_import.h"
#include "render_gate.h"
#include "run_keeping.h"
#include "run_warnings.h"
#include "session_run.h"
#include "setting_limits.h"
#include "test_selection.h"
#include "text.h"

namespace {

// Takes the gate from its arguments to its exit code. gate_command parses them into one
// gate_options, finds the baseline, reads or measures the run, and passes both to judge, whose
// verdicts print_report renders and turns into the exit code. Most steps return an int where
// EXIT_DONE means go on and another value ends the command. Baseline and fingerprints are settled
// before the measurement, so a gate that cannot compare stops early. The history is read through
// one opening, closed before measure opens it again to keep the new run.
constexpr const char* NAME = "kvdiskbench gate";
constexpr int MOST_BASELINE_RUNS = 1000;
constexpr int MOST_RETRIES = 100;

struct gate_options {
    std::string dir;
    std::string baseline;
    std::string against;
    double tolerance_pct = DEFAULT_TOLERANCE_PCT;
    // Kept beside the value because judge uses another default for a single baseline run than for
    // the history's rule, and a typed tolerance overrides both.
    bool tolerance_given = false;
    double false_alarm_pct = DEFAULT_FALSE_ALARM_PCT;
    int retry = 0;
    bool ignore_fingerprint = false;
    std::string format = "text";
    std::string junit;
    cli_options run;  // the settings, label, round, history and quiet of a run measured here
    // These tell a typed setting from a default: gate_command takes the settings without a flag
    // from a single baseline's record.
    bool size_given = false, tests_given = false, duration_given = false, passes_given = false;
    // The steady clock gives the elapsed seconds, as a change of the system's time does not move
    // it; the text below is the timestamp the reports carry.
    std::chrono::steady_clock::time_point began;
    std::string began_utc;
};

// A baseline as the judgement reads it.
struct baseline_found {
    std::string name;  // for the outputs
    std::vector<test_summary> figures;
    // Null for last:N, where last_runs has already chosen by fingerprint, so fingerprints_agree
    // passes and no settings are taken over. For a single run it points at kept in this same
    // object, so a copy of the struct would still point into the original.
    const run_record* record = nullptr;  // a single run's record, for its settings and fingerprint
    run_record kept;
    // last:N: the stored runs, whose spread is the noise; two or more make the history's rule.
    std::vector<std::vector<test_summary>> runs;
    std::vector<std::string> warnings;  // of the baseline's runs, each naming its run
    std::vector<std::string> left_out;  // stored runs whose fingerprint their fields contradict
};

enum class reference_kind { run_id, record_file, last_runs };

// Sorts by form alone and looks nothing up: last:5 gives last_runs with number 5, 12 gives run_id
// with number 12, and other text is a record file. A file whose name is just a run id therefore
// needs a path such as ./12.
reference_kind kind_of(const std::string& ref, int64_t& number) {
    if (ref.rfind("last:", 0) == 0 && run_id_parse(ref.substr(5), number))
        return reference_kind::last_runs;
    if (run_id_parse(ref, number)) return reference_kind::run_id;
    return reference_kind::record_file;
}

// from_chars must use up the whole text, so 5s and +5 are refused, and a number too large for int
// is an error instead of wrapping. The lambda holds its own copy of field, since the validator is
// used after this function has returned.
CLI::Validator whole_number_in(const setting_field& field) {
    auto check = [field](std::string& text) -> std::string {
        int value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            value < field.low || value > field.high)
            return "'" + text + "' is not a whole number in " + setting_range_text(field);
        return std::string();
    };
    return CLI::Validator(check, "");
}

// Only the last: form is examined closely: last:1001 is over the limit, and a malformed last: text
// would otherwise be taken by kind_of for a file name. Whether the run or file exists is found out
// when it is read.
CLI::Validator reference() {
    auto check = [](std::string& text) -> std::string {
        int64_t n = 0;
        if (text.rfind("last:", 0) == 0 &&
            (!run_id_parse(text.substr(5), n) || n > MOST_BASELINE_RUNS))
            return "'" + text + "' is not last:N with N from 1 to " +
                   std::to_string(MOST_BASELINE_RUNS);
        return text.empty() ? "a run id, a record file or last:N" : std::string();
    };
    return CLI::Validator(check, "");
}

// An empty result means go on; a value is the exit code to end with at once. The numeric settings
// and the tolerance are first taken as text, because an empty text afterwards shows that the
// option was not given.
std::optional<int> parse(const std::vector<std::string>& args, gate_options& o) {
    CLI::App app(
        "Judges a run against a baseline: each test's MB/s, IOPS and latency, each in its own\n"
        "direction. 'gate DIR' measures DIR with the baseline's settings (kept in the history\n"
        "unless --no-save); 'gate --against REF' judges a stored run or a record file. A REF is a\n"
        "run id, a record file, or last:N, the median of the last N stored runs with the same\n"
        "fingerprint (and --label, when given).",
        NAME);
    // Set before the options are added, since each takes over these defaults when it is created. A
    // repeated option then counts with its last value: --retry 1 --retry 3 gives 3.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        "Against last:N the noise is the stored runs' spread from run to run: a figure is a\n"
        "regression when it is worse by more than the tolerance and than that noise reaches at\n"
        "the false-alarm rate. Against one run, when it is worse by more than both the tolerance\n"
        "and the two runs' passes' spread. Improvements never fail. Runs whose\n"
        "fingerprints differ (device, firmware, file system, mount options, system, library,\n"
        "settings) are not compared unless --ignore-fingerprint is given.\n"
        "\n"
        "Exit codes: 0 no regression, 1 a regression (each named), 2 refused or could not\n"
        "measure, 3 no comparable baseline; after an interrupt 128 + the signal's number.");
    std::string size, duration, passes, tests, tolerance;
    o.run.dir.clear();  // a run's default "." would hide that no DIR was given
    app.add_option("DIR", o.run.dir, "Directory to measure")
        ->check(
            CLI::Validator([](std::string& text) { return directory_text_check(text).error; }, ""));
    app.add_option("--baseline", o.baseline, "The baseline: ID, FILE or last:N")
        ->type_name("REF")
        ->required()
        ->check(reference());
    app.add_option("--against", o.against, "Judge this stored run or record file, not a new one")
        ->type_name("REF")
        ->check(reference());
    app.add_option("--tolerance", tolerance,
                   "The smallest change in percent that matters (default 2; 10 against one run)")
        ->type_name("PCT")
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--false-alarm", o.false_alarm_pct,
                   "Percent of gates of an unchanged device that may fail (default 1)")
        ->type_name("PCT")
        ->check(CLI::Range(0.001, 50.0));
    app.add_option("--retry", o.retry, "Up to N more passes when a figure is unsure (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, MOST_RETRIES));
    app.add_flag("--ignore-fingerprint", o.ignore_fingerprint,
                 "Compare runs whose fingerprints differ")
        ->disable_flag_override();
    app.add_option("--format", o.format, "text (the default), md or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "md", "markdown", "json"}));
    app.add_option("--junit", o.junit, "Also write a JUnit XML report to FILE")->type_name("FILE");
    app.add_option("-s,--size", size, "Test-file size in MiB (default: the baseline's)")
        ->type_name("MIB")
        ->check(whole_number_in(SIZE_FIELD));
    app.add_option("-t,--tests", tests, "Tests to run (default: the baseline's)")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [](std::string& text) {
                int mask = 0;
                return test_selection_parse(text, mask).error;
            },
            ""));
    app.add_option("-d,--duration", duration, "Seconds per test (default: the baseline's)")
        ->type_name("SECONDS")
        ->check(whole_number_in(DURATION_FIELD));
    app.add_option("-n,--passes", passes, "Passes (default: the baseline's)")
        ->type_name("N")
        ->check(whole_number_in(PASSES_FIELD));
    app.add_option("--label", o.run.label, "A name for the run; last:N takes runs of this name")
        ->type_name("NAME");
    app.add_option("--round", o.run.round, "The fleet round the run belongs to")
        ->type_name("ID")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return round_id_valid(text) ? std::string()
                                            : "a round is 1 to 64 of A-Z a-z 0-9 . _ : -";
            },
            ""));
    app.add_flag("-q,--quiet", o.run.quiet, "Show no progress")->disable_flag_override();
    app.add_flag("--no-save", o.run.no_save, "Do not keep the new run in the history")
        ->disable_flag_override();
    history_file_option(app, o.run.history_file);
    if (std::optional<int> end = command_line_parse(app, args, 2, NAME)) return end;
    // The two sides are equal when both are missing or both are given, so exactly one of DIR and
    // --against gets past this.
    if (o.run.dir.empty() == o.against.empty())
        return command_refused(NAME, "give either DIR to measure or --against REF");
    if (!o.against.empty()) {
        int64_t n = 0;
        // The judged side must be one record, with its own fingerprint and settings. The shared
        // validator lets last:N through because --baseline accepts it, so it is refused here.
        if (kind_of(o.against, n) == reference_kind::last_runs)
            return command_refused(NAME, "--against takes a run id or a record file");
    }
    // Needs no error check: each call stands behind its given flag, and whole_number_in has
    // already accepted the text.
    auto number = [](const std::string& text) {
        int value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    o.size_given = !size.empty();
    o.duration_given = !duration.empty();
    o.passes_given = !passes.empty();
    o.tests_given = !tests.empty();
    if (o.size_given) o.run.size_mib = number(size);
    if (o.duration_given) o.run.duration_s = number(duration);
    if (o.passes_given) o.run.passes = number(passes);
    if (o.tests_given) test_selection_parse(tests, o.run.test_mask);
    o.tolerance_given = !tolerance.empty();
    if (o.tolerance_given) o.tolerance_pct = std::stod(tolerance);
    return std::nullopt;
}

double seconds_since(const gate_options& o) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - o.began).count();
}

// Output comes before the verdict: when the JUnit file or the flush fails, the code is EXIT_USAGE
// even if a regression was found. After that a skipped report gives EXIT_NO_BASELINE, and a test
// that was not measured fails the gate just as a regression does.
int print_report(const gate_options& o, const gate_report& report) {
    std::string text = o.format == "json"                           ? render_gate_json(report)
                       : o.format == "md" || o.format == "markdown" ? render_gate_markdown(report)
                                                                    : render_gate_text(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!o.junit.empty() && !write_text_file(o.junit, render_gate_junit(report))) return EXIT_USAGE;
    // fwrite may only have filled the buffer, so a full disk or a closed pipe can first show here.
    if (std::fflush(stdout) != 0) return EXIT_USAGE;
    if (!report.skipped.empty()) return EXIT_NO_BASELINE;
    const judgement& j = report.verdicts;
    return j.regressions + j.not_measured > 0 ? EXIT_REGRESSION : EXIT_DONE;
}

// Nothing to judge against: said on standard error, and a JUnit file with its case skipped, so
// that a CI job that collects the file finds one.
int skipped_junit(const gate_options& o, const std::string& why) {
    // The code stays EXIT_NO_BASELINE with or without a JUnit file; only a failure to write that
    // file changes it to EXIT_USAGE.
    if (o.junit.empty()) return EXIT_NO_BASELINE;
    gate_report report;
    report.skipped = "no comparable baseline: " + why;
    report.timestamp = o.began_utc;
    report.elapsed_s = seconds_since(o);
    return write_text_file(o.junit, render_gate_junit(report)) ? EXIT_NO_BASELINE : EXIT_USAGE;
}

int no_baseline(const gate_options& o, const std::string& why) {
    std::fprintf(stderr, "%s: no comparable baseline: %s\n", NAME, why.c_str());
    return skipped_junit(o, why);
}

// A positive id gives a name such as run 12; without one the name says whether the run was
// measured just now and not kept, or came from elsewhere. An empty file system type is shown as
// unknown, and the label is added only when there is one.
std::string run_name(const run_record& r, bool measured_now = false) {
    std::string name = r.id > 0       ? "run " + std::to_string(r.id)
                       : measured_now ? std::string("run (not kept)")
                                      : std::string("a run");
    name += " of " + r.started_utc + " on " + volume_device_text(r.volume) + " (" +
            (r.volume.fs_type.empty() ? "unknown" : r.volume.fs_type) + ")";
    return r.label.empty() ? name : name + ", label " + r.label;
}

std::vector<std::string> warnings_of(const run_record& r, const std::string& whose) {
    std::vector<std::string> out;
    for (const run_warning& w : r.warnings) out.push_back(whose + ": [" + w.code + "] " + w.text);
    return out;
}

// A stored run or a record file; a file is read as any record from elsewhere is, and a stored
// run's fingerprint must be what its own fields give.
bool read_reference(history_store& store, const std::string& ref, run_record& out,
                    std::string& why) {
    int64_t id = 0;
    if (kind_of(ref, id) == reference_kind::run_id) {
        store_result got = history_get(store, id, out);
        if (!got.ok()) {
            why = got.message;
            return false;
        }
        // An empty text means that the fingerprint agrees, so why serves both as the message and
        // as the result.
        why = fingerprint_disagreement(out);
        if (!why.empty()) why = "run " + std::to_string(id) + ": " + why;
        return why.empty();
    }
    import_files read;
    import_files_read({ref}, read);
    // Exactly one record must come out of the file, since with several it would be open which run
    // is meant.
    if (read.records.size() == 1) {
        out = std::move(read.records.front());
        return true;
    }
    // The refusal may quote the file's own text, which is no one's to put on a terminal.
    why = terminal_text(ref) + ": " +
          (read.refused.empty() ? "not a record file" : terminal_text(read.refused.front().why));
    return false;
}

// The last N stored runs with this fingerprint (and label), the judged run left out, and any whose
// record contradicts its own fingerprint.
int last_runs(const gate_options& o, history_store& store, int64_t count, const run_record& current,
              baseline_found& out) {
    history_filter filter;
    filter.fingerprint = current.fingerprint.digest;
    filter.label = o.run.label;
    // One more than asked, because a stored run under judgement has this fingerprint too and is
    // passed over below. For last:5 six entries are listed, which leaves five when the judged run
    // is among them.
    filter.limit = count + 1;
    std::vector<history_entry> entries;
    store_result listed = history_query(store, filter, entries);
    if (!listed.ok()) return no_baseline(o, listed.message);
    std::string ids;
    std::vector<std::string> warned, warned_runs;
    for (const history_entry& e : entries) {
        // The second test matters when the judged run is not among the entries: the spare one is
        // then passed over once N runs are in. It can also fill the place of one run that was left
        // out.
        if (e.id == current.id || static_cast<int64_t>(out.runs.size()) == count) continue;
        run_record r;
        std::string name = "run " + std::to_string(e.id);
        store_result got = history_get(store, e.id, r);
        // A run that cannot be read or contradicts itself is dropped from the baseline without
        // failing the gate; gate_command prints the reasons from left_out.
        std::string why = got.ok() ? fingerprint_disagreement(r) : got.message;
        if (!why.empty()) {
            out.left_out.push_back(name + ": " + why);
            continue;
        }
        // The same warning of many runs is said once, with the runs named.
        for (const run_warning& w : r.warnings) {
            std::string text = "[" + w.code + "] " + w.text;
            // warned and warned_runs go in step, one text and its list of ids at the same index.
            // If runs 9 and 7 carry the same warning, the entry becomes 9, 7 and is printed once
            // as runs 9, 7 followed by the text.
            auto same = std::find(warned.begin(), warned.end(), text);
            if (same == warned.end()) {
                warned.push_back(text);
                warned_runs.push_back(std::to_string(e.id));
            } else {
                warned_runs[static_cast<size_t>(same - warned.begin())] +=
                    ", " + std::to_string(e.id);
            }
        }
        // The figures come from the listed entry; the full record was fetched for its fingerprint
        // check and its warnings.
        out.runs.push_back(e.summary);
        ids += (ids.empty() ? "" : ", ") + std::to_string(e.id);
    }
    for (size_t i = 0; i < warned.size(); ++i)
        out.warnings.push_back((warned_runs[i].find(',') == std::string::npos ? "run " : "runs ") +
                               warned_runs[i] + ": " + warned[i]);
    // No error at this point: gate_command looks at the empty runs itself and either starts the
    // history with a new run or reports that there is no baseline.
    if (out.runs.empty()) return EXIT_DONE;
    // Tells the reader that the baseline is thinner than asked: two runs found for last:5 add that
    // last:5 wants 5, and a full set adds nothing.
    std::string wanted = static_cast<int64_t>(out.runs.size()) < count
                             ? "; last:" + std::to_string(count) + " wants " + std::to_string(count)
                             : std::string();
    if (out.runs.size() == 1) {
        // One run: its own passes are the baseline, as a run id's are.
        out.figures = out.runs.front();
        out.name = "the one stored run with fingerprint " + current.fingerprint.digest + " (" +
                   ids + wanted + ")";
        return EXIT_DONE;
    }
    out.figures = baseline_of_runs(out.runs);
    out.name = "the median of " + std::to_string(out.runs.size()) +
               " stored runs with fingerprint " + current.fingerprint.digest + " (" + ids + wanted +
               ")";
    return EXIT_DONE;
}

// A baseline that cannot be read goes through no_baseline, while gate_command answers the same
// failure of --against with EXIT_USAGE, as there the run to judge is what is lacking.
int single_baseline(const gate_options& o, history_store& store, baseline_found& out) {
    std::string why;
    if (!read_reference(store, o.baseline, out.kept, why)) return no_baseline(o, why);
    out.record = &out.kept;
    out.figures = out.kept.summary;
    int64_t id = 0;
    bool stored = kind_of(o.baseline, id) == reference_kind::run_id;
    out.name = stored ? run_name(out.kept) : "record " + o.baseline + ": " + run_name(out.kept);
    out.warnings = warnings_of(out.kept, stored ? "run " + std::to_string(id) : "the record");
    return EXIT_DONE;
}

// Refuses a baseline measured otherwise, unless asked not to; the differences are then reported.
int fingerprints_agree(const gate_options& o, const baseline_found& base, const run_record& run,
                       gate_report& report) {
    if (base.record == nullptr || base.record->fingerprint.digest == run.fingerprint.digest)
        return EXIT_DONE;
    std::vector<std::string> differences = fingerprint_differences(
        base.record->fingerprint, run.fingerprint, "the baseline", "this run");
    // The digests differ here, so an empty list would refuse the comparison, or report it under
    // --ignore-fingerprint, without giving a reason.
    if (differences.empty()) differences.push_back("the fingerprints' digests");
    if (o.ignore_fingerprint) {
        report.fingerprint_differences = differences;
        return EXIT_DONE;
    }
    std::fprintf(stderr, "%s: no comparable baseline: the fingerprints differ:\n", NAME);
    std::string listed;
    for (const std::string& d : differences) {
        std::fprintf(stderr, "  %s\n", terminal_text(d).c_str());
        listed += (listed.empty() ? "" : "; ") + d;
    }
    std::fprintf(stderr, "(--ignore-fingerprint compares them anyway)\n");
    return skipped_junit(o, "the fingerprints differ: " + listed);
}

// One more pass of the run's settings, joined to the record as its next pass.
int one_more_pass(const gate_options& o, const std::string& test_file, progress_display& display,
                  run_record& record) {
    // The copy keeps what describes the run, but its lists of passes, samples and tests must start
    // empty, or the earlier entries would be appended to the record a second time.
    run_record pass = record;
    pass.passes.clear();
    pass.samples.clear();
    pass.tests.clear();
    pass.settings.passes = 1;
    // session_run is given both the options and the record, so both have to say one pass.
    cli_options one = o.run;
    one.passes = 1;
    // The passes the record has so far. With 3 of them, the new samples and test costs have 3
    // added to their pass number, so they do not mix with those of an earlier pass.
    int offset = record.settings.passes;
    if (!o.run.quiet)
        progress_display_note(
            display, "Pass " + std::to_string(offset + 1) + ": one more, as a figure is unsure");
    double preparation_s = 0.0;
    int interrupted_by = session_run(one, test_file, display, pass, preparation_s);
    for (std::string& p : pass.passes) record.passes.push_back(std::move(p));
    for (throughput_sample sample : pass.samples) {
        sample.pass += offset;
        record.samples.push_back(sample);
    }
    for (test_cost cost : pass.tests) {
        cost.pass += offset;
        record.tests.push_back(cost);
    }
    record.settings.passes += 1;
    record.elapsed_s += pass.elapsed_s;
    // The last pass decides for the whole record: if it does not finish, measure sees an outcome
    // other than done and refuses to judge the earlier passes as well.
    record.outcome = pass.outcome;
    if (!pass.error.empty()) record.error = pass.error;
    // Has to follow the joining above, because the next call of more judges the summary, which
    // must cover the new pass too. The warnings are then detected anew on the joined record.
    run_record_summarise(record);
    record.warnings = run_warnings_detect(record, warning_probes_read(record));
    return interrupted_by;
}

// Measures the new run with its settings, and one pass more while more() asks for it (given how
// many it took already), up to --retry; the code of a run that did not finish, else EXIT_DONE.
int measure(gate_options& o, run_record& record,
            const std::function<bool(const run_record&, int)>& more) {
    preflight_result checked = preflight_check(o.run.dir, o.run.size_mib);
    if (checked.refused) {
        std::fprintf(stderr, "%s: %s\n", NAME, checked.message.c_str());
        return EXIT_USAGE;
    }
    run_keeping keeping;
    // Opened before the measurement, so that a refusal comes before time is spent on passes.
    if (int refused = run_keeping_open(o.run, keeping); refused != EXIT_DONE) return refused;
    interrupt_install();
    progress_display display = progress_display_open(
        stderr, console_is_terminal(stderr), o.run.quiet, o.run.test_mask, o.run.duration_s * 1000);
    double preparation_s = 0.0;
    int interrupted_by = session_run(o.run, checked.test_file, display, record, preparation_s);
    // An empty more means no retries. Otherwise it is asked after the first session and after each
    // further pass, with the number of extra passes taken so far, but not once a pass was
    // interrupted or did not finish. With --retry 2 it is asked with 0 and then 1 at most.
    for (int extra = 0; more && interrupted_by == 0 && record.outcome == run_outcome::done &&
                        extra < o.retry && more(record, extra);
         ++extra)
        interrupted_by = one_more_pass(o, checked.test_file, display, record);
    progress_display_close(display);
    // Comes before the exits below, so that interrupted and failed runs pass through it as well as
    // finished ones.
    int kept = run_keeping_finish(keeping, o.run, record);
    // Tested before the outcome, so that an interrupted run ends with its signal's code and not as
    // one that could not measure.
    if (interrupted_by != 0) return exit_after_signal(interrupted_by);
    if (record.outcome != run_outcome::done) {
        // A figure of a run cut short would be judged against whole ones.
        bool partial = run_record_passes_measured(record) > 0;
        std::fprintf(stderr, "%s: the run could not measure: %s%s\n", NAME,
                     record.error.empty() ? "it did not finish" : record.error.c_str(),
                     partial ? "; what it measured before is not judged" : "");
        return EXIT_USAGE;
    }
    // A failure to keep the run is turned into EXIT_USAGE, since the gate's exit code 1 is
    // reserved for a regression.
    return kept == EXIT_DONE ? EXIT_DONE : EXIT_USAGE;
}

// The history's rule where two or more stored runs give the noise, else the passes'.
judgement judge(const gate_options& o, const baseline_found& base,
                const std::vector<test_summary>& current) {
    // The spread from run to run needs at least two runs. A run id, a record file, or last:N that
    // found just one run therefore falls back to the passes' rule, with its own default tolerance
    // unless --tolerance was given.
    if (base.runs.size() < 2)
        return judge_runs(base.figures, current,
                          o.tolerance_given ? o.tolerance_pct : PASSES_RULE_TOLERANCE_PCT);
    history_rule_settings settings;
    settings.tolerance_pct = o.tolerance_pct;
    settings.false_alarm_pct = o.false_alarm_pct;
    // With retries the gate can decide twice, at the first look and at the end, and the rule is
    // told so; without them it decides once.
    settings.looks = o.retry > 0 ? 2 : 1;
    settings.centre_runs = static_cast<int>(base.runs.size());
    return judge_history(base.figures, base.runs, current, settings);
}

// With no stored run to judge against, the run measured now starts the history.
int no_baseline_yet(const gate_options& o, int64_t count, const baseline_found& base,
                    const run_record& current) {
    gate_report report;
    // Counts the new run only if it was kept. A first gate with last:5 reports that 1 of the 5
    // runs is stored, and with --no-save that 0 of the 5 are.
    int64_t stored = static_cast<int64_t>(base.runs.size()) + (current.id > 0 ? 1 : 0);
    // A skipped text that is not empty makes print_report return EXIT_NO_BASELINE, so even a
    // successful first measurement does not pass as a gate without regressions.
    report.skipped = std::string("no baseline yet: ") +
                     (current.id > 0 ? "run " + std::to_string(current.id) + " kept"
                                     : std::string("the run is not kept (--no-save)")) +
                     "; " + std::to_string(stored) + " of the " + std::to_string(count) +
                     (count == 1 ? " run" : " runs") + " that " + o.baseline + " wants " +
                     (stored == 1 ? "is" : "are") + " stored";
    report.current = "the new " + run_name(current, true);
    report.timestamp = o.began_utc;
    report.elapsed_s = seconds_since(o);
    report.hostname = current.host.name;
    report.warnings = current.warnings;
    return print_report(o, report);
}

}  // namespace

int gate_command(const std::vector<std::string>& args) {
    gate_options o;
    if (std::optional<int> end = parse(args, o)) return *end;
    o.began = std::chrono::steady_clock::now();
    o.began_utc = utc_now_text();
    // Tried before anything is measured, so that an unusable path does not cost the whole run its
    // report.
    if (!o.junit.empty())
        if (host_status usable = output_file_check(o.junit); !usable.ok())
            return command_refused(NAME, "--junit '" + o.junit + "': " + usable.error);
    // Holds N for last:N until last_runs and no_baseline_yet use it. The later kind_of calls also
    // write to it, but for last:N the conditions below are decided before those calls are reached.
    int64_t count = 0;
    bool last = kind_of(o.baseline, count) == reference_kind::last_runs;
    bool measuring = !o.run.dir.empty();
    // Read only: a run measured here is kept through its own opening, after the measurement.
    history_store store;
    store_result opened = history_open_at(o.run.history_file, history_access::read, store);
    bool baseline_stored = last || kind_of(o.baseline, count) == reference_kind::run_id;
    // A record file judged against another, or measured against, needs no history to read, so a
    // failed opening is then ignored here.
    bool needs_store =
        baseline_stored || (!measuring && kind_of(o.against, count) == reference_kind::run_id);
    bool history_missing = !opened.ok() && opened.status == store_status::missing;
    // A first gate of last:N measures and so starts the history.
    bool starts_history = history_missing && last && measuring;
    if (!opened.ok() && needs_store && !starts_history) {
        // A history that does not exist is a missing baseline when the baseline was to come from
        // it. Any other failure, or a missing history needed only for --against, is a refusal.
        int code = history_missing && baseline_stored
                       ? no_baseline(o, "no run is stored yet (" + store.path + " does not exist)")
                       : command_refused(NAME, opened.message);
        history_close(store);
        return code;
    }

    gate_report report;
    baseline_found base;
    run_record current;
    int code = EXIT_DONE;
    if (!last) code = single_baseline(o, store, base);
    if (code == EXIT_DONE && !measuring) {
        std::string why;
        if (!read_reference(store, o.against, current, why)) {
            std::fprintf(stderr, "%s: %s\n", NAME, why.c_str());
            code = EXIT_USAGE;
        }
    }
    if (code == EXIT_DONE && measuring) {
        // The baseline's settings, unless the command line names others.
        if (base.record != nullptr) {
            const run_settings& s = base.record->settings;
            if (!o.size_given) o.run.size_mib = s.size_mib;
            if (!o.tests_given) o.run.test_mask = s.test_mask;
            if (!o.duration_given) o.run.duration_s = s.duration_s;
            if (!o.passes_given) o.run.passes = s.passes;
        }
        // Made before the baseline is looked up, because last_runs searches by this record's
        // fingerprint.
        current = run_record_new(run_settings{o.run.dir, o.run.size_mib, o.run.test_mask,
                                              o.run.duration_s, o.run.passes});
        current.label = o.run.label;
        current.round = o.run.round;
    }
    // Found before anything is measured, so that a missing baseline costs no minutes.
    if (code == EXIT_DONE && last && opened.ok()) code = last_runs(o, store, count, current, base);
    // Everything needed from the history is now in base and current, so this opening is not held
    // through the measurement, which opens its own.
    history_close(store);
    for (const std::string& why : base.left_out)
        std::fprintf(stderr, "%s: left out of the baseline: %s\n", NAME,
                     terminal_text(why).c_str());
    // Reached when the history does not exist yet or holds no usable run of this fingerprint and
    // label. A stored run or file then has nothing to be judged by, but a new run can be the first
    // of its kind.
    if (code == EXIT_DONE && last && base.runs.empty()) {
        if (!measuring)
            return no_baseline(
                o, "no stored run has this run's fingerprint " + current.fingerprint.digest +
                       (o.run.label.empty() ? std::string() : " and the label " + o.run.label));
        // No retries are asked for, as without a baseline no figure can be unsure.
        code = measure(o, current, nullptr);
        return code == EXIT_DONE ? no_baseline_yet(o, count, base, current) : code;
    }
    // Placed before measure, so that differing fingerprints end the gate without a measurement.
    if (code == EXIT_DONE) code = fingerprints_agree(o, base, current, report);
    // Noted for the report: one_more_pass raises the record's own count but leaves this one as it
    // was.
    int asked_passes = o.run.passes;
    // With --retry 3, a first look with no regression and one unsure figure asks for a pass. If
    // the second look finds a regression, the passes go on, and they end when a look is clear or
    // all 3 are taken. A regression at the first look takes no extra pass.
    auto more = [&](const run_record& r, int extra) {
        judgement j = judge(o, base, r.summary);
        // The first look may decide a regression; the later ones only end the retries early
        // when nothing is left in doubt, so that the gate decides at most twice.
        return extra == 0 ? j.regressions == 0 && j.unsure > 0 : j.regressions + j.unsure > 0;
    };
    if (code == EXIT_DONE && measuring) code = measure(o, current, more);
    if (code != EXIT_DONE) return code;

    report.baseline = base.name;
    report.current = measuring ? "the new " + run_name(current, true) : run_name(current);
    // With 3 passes asked for and 5 in the record, the name ends with 2 more passes.
    if (measuring && current.settings.passes > asked_passes)
        report.current +=
            " (" + std::to_string(current.settings.passes - asked_passes) +
            (current.settings.passes - asked_passes == 1 ? " more pass" : " more passes") +
            ", as a figure was unsure)";
    // Judges the final summary, with the extra passes in it; the judgements made inside more only
    // steer the retries and are not kept.
    report.verdicts = judge(o, base, current.summary);
    report.warnings = current.warnings;
    report.baseline_warnings = base.warnings;
    report.timestamp = o.began_utc;
    report.hostname = current.host.name;
    // Seconds per test over all measured passes: 5 seconds and 3 passes give 15. The floor of 1
    // keeps a record without measured passes from giving 0.
    report.test_seconds = static_cast<double>(current.settings.duration_s) *
                          std::max(1, run_record_passes_measured(current));
    report.elapsed_s = seconds_since(o);
    // No figures means that the two runs have no test in common, and an empty list of verdicts
    // would otherwise count as no regression.
    if (report.verdicts.figures.empty())
        return no_baseline(o, "the baseline measured none of the tests of this run");
    return print_report(o, report);
}
