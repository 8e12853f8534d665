// The gate's command line, its baseline (a stored run, a record file or the median of the last
// runs like this one), the run it judges (measured now or stored) and its outputs.
#include "gate_command.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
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
#include "session_run.h"
#include "setting_limits.h"
#include "test_selection.h"
#include "text.h"

namespace {

constexpr const char* NAME = "kvdiskbench gate";
constexpr int MOST_BASELINE_RUNS = 1000;

struct gate_options {
    std::string dir;
    std::string baseline;
    std::string against;
    double tolerance_pct = DEFAULT_TOLERANCE_PCT;
    bool ignore_fingerprint = false;
    std::string format = "text";
    std::string junit;
    cli_options run;  // the settings, label, round, history and quiet of a run measured here
    bool size_given = false, tests_given = false, duration_given = false, passes_given = false;
};

// A baseline as the judgement reads it.
struct baseline_found {
    std::string name;  // for the outputs
    std::vector<test_summary> figures;
    const run_record* record = nullptr;  // a single run's record, for its settings and fingerprint
    run_record kept;
};

enum class reference_kind { run_id, record_file, last_runs };

reference_kind kind_of(const std::string& ref, int64_t& number) {
    if (ref.rfind("last:", 0) == 0 && run_id_parse(ref.substr(5), number))
        return reference_kind::last_runs;
    if (run_id_parse(ref, number)) return reference_kind::run_id;
    return reference_kind::record_file;
}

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

std::optional<int> parse(const std::vector<std::string>& args, gate_options& o) {
    CLI::App app(
        "Judges a run against a baseline: each test's MB/s, IOPS and latency, each in its own\n"
        "direction. 'gate DIR' measures DIR with the baseline's settings (kept in the history\n"
        "unless --no-save); 'gate --against REF' judges a stored run or a record file. A REF is a\n"
        "run id, a record file, or last:N, the median of the last N stored runs with the same\n"
        "fingerprint (and --label, when given).",
        NAME);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        "A figure is a regression when it is worse than the baseline by more than both the\n"
        "tolerance and the noise of the two runs' passes; improvements never fail. Runs whose\n"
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
    app.add_option("--tolerance", tolerance, "Percent a figure may be worse (default 10)")
        ->type_name("PCT")
        ->check(CLI::Range(0.0, 1000.0));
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
    if (o.run.dir.empty() == o.against.empty())
        return command_refused(NAME, "give either DIR to measure or --against REF");
    if (!o.against.empty()) {
        int64_t n = 0;
        if (kind_of(o.against, n) == reference_kind::last_runs)
            return command_refused(NAME, "--against takes a run id or a record file");
    }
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
    if (!tolerance.empty()) o.tolerance_pct = std::stod(tolerance);
    return std::nullopt;
}

int no_baseline(const std::string& why) {
    std::fprintf(stderr, "%s: no comparable baseline: %s\n", NAME, why.c_str());
    return EXIT_NO_BASELINE;
}

std::string run_name(const run_record& r) {
    std::string name = r.id > 0 ? "run " + std::to_string(r.id) : std::string("a run");
    name += " of " + r.started_utc + " on " + volume_device_text(r.volume) + " (" +
            (r.volume.fs_type.empty() ? "unknown" : r.volume.fs_type) + ")";
    return r.label.empty() ? name : name + ", label " + r.label;
}

// A stored run or a record file; a file is read as any record from elsewhere is.
int read_reference(history_store& store, const std::string& ref, run_record& out,
                   int missing_code) {
    int64_t id = 0;
    if (kind_of(ref, id) == reference_kind::run_id) {
        store_result got = history_get(store, id, out);
        if (got.ok()) return EXIT_DONE;
        std::fprintf(stderr, "%s: %s\n", NAME, got.message.c_str());
        return missing_code;
    }
    import_files read;
    import_files_read({ref}, read);
    if (read.records.size() == 1) {
        out = std::move(read.records.front());
        return EXIT_DONE;
    }
    std::string why = read.refused.empty() ? "not a record file" : read.refused.front().why;
    std::fprintf(stderr, "%s: %s: %s\n", NAME, terminal_text(ref).c_str(), why.c_str());
    return missing_code;
}

// The last N stored runs with this fingerprint (and label), the judged run left out.
int last_runs(history_store& store, int64_t count, const run_record& current,
              const std::string& label, baseline_found& out) {
    history_filter filter;
    filter.fingerprint = current.fingerprint.digest;
    filter.label = label;
    filter.limit = count + 1;
    std::vector<history_entry> entries;
    store_result listed = history_query(store, filter, entries);
    if (!listed.ok()) return no_baseline(listed.message);
    std::vector<std::vector<test_summary>> runs;
    std::string ids;
    for (const history_entry& e : entries) {
        if (e.id == current.id || static_cast<int64_t>(runs.size()) == count) continue;
        runs.push_back(e.summary);
        ids += (ids.empty() ? "" : ", ") + std::to_string(e.id);
    }
    if (runs.empty())
        return no_baseline("no stored run has this run's fingerprint " +
                           current.fingerprint.digest +
                           (label.empty() ? std::string() : " and the label " + label));
    out.figures = baseline_of_runs(runs);
    out.name = "the median of " + std::to_string(runs.size()) + " stored run" +
               (runs.size() == 1 ? "" : "s") + " with fingerprint " + current.fingerprint.digest +
               " (" + ids + ")";
    return EXIT_DONE;
}

int single_baseline(history_store& store, const std::string& ref, baseline_found& out) {
    int code = read_reference(store, ref, out.kept, EXIT_NO_BASELINE);
    if (code != EXIT_DONE) return code;
    out.record = &out.kept;
    out.figures = out.kept.summary;
    int64_t id = 0;
    out.name = kind_of(ref, id) == reference_kind::run_id
                   ? run_name(out.kept)
                   : "record " + ref + ": " + run_name(out.kept);
    return EXIT_DONE;
}

// Refuses a baseline measured otherwise, unless asked not to; the differences are then reported.
int fingerprints_agree(const gate_options& o, const baseline_found& base, const run_record& run,
                       gate_report& report) {
    if (base.record == nullptr || base.record->fingerprint.digest == run.fingerprint.digest)
        return EXIT_DONE;
    std::vector<std::string> differences = fingerprint_differences(
        base.record->fingerprint, run.fingerprint, "the baseline", "this run");
    if (differences.empty()) differences.push_back("the fingerprints' digests");
    if (o.ignore_fingerprint) {
        report.fingerprint_differences = differences;
        return EXIT_DONE;
    }
    std::fprintf(stderr, "%s: no comparable baseline: the fingerprints differ:\n", NAME);
    for (const std::string& d : differences)
        std::fprintf(stderr, "  %s\n", terminal_text(d).c_str());
    std::fprintf(stderr, "(--ignore-fingerprint compares them anyway)\n");
    return EXIT_NO_BASELINE;
}

// Measures the new run with its settings; the code of a run that did not finish, else EXIT_DONE.
int measure(gate_options& o, run_record& record) {
    preflight_result checked = preflight_check(o.run.dir, o.run.size_mib);
    if (checked.refused) {
        std::fprintf(stderr, "%s: %s\n", NAME, checked.message.c_str());
        return EXIT_USAGE;
    }
    run_keeping keeping;
    if (int refused = run_keeping_open(o.run, keeping); refused != EXIT_DONE) return refused;
    interrupt_install();
    progress_display display = progress_display_open(
        stderr, console_is_terminal(stderr), o.run.quiet, o.run.test_mask, o.run.duration_s * 1000);
    double preparation_s = 0.0;
    int interrupted_by = session_run(o.run, checked.test_file, display, record, preparation_s);
    progress_display_close(display);
    int kept = run_keeping_finish(keeping, o.run, record);
    if (interrupted_by != 0) return exit_after_signal(interrupted_by);
    if (record.outcome != run_outcome::done) {
        // A figure of a run cut short would be judged against whole ones.
        bool partial = run_record_passes_measured(record) > 0;
        std::fprintf(stderr, "%s: the run could not measure: %s%s\n", NAME,
                     record.error.empty() ? "it did not finish" : record.error.c_str(),
                     partial ? "; what it measured before is not judged" : "");
        return EXIT_USAGE;
    }
    return kept == EXIT_DONE ? EXIT_DONE : EXIT_USAGE;
}

int print_report(const gate_options& o, const gate_report& report) {
    std::string text = o.format == "json"                           ? render_gate_json(report)
                       : o.format == "md" || o.format == "markdown" ? render_gate_markdown(report)
                                                                    : render_gate_text(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!o.junit.empty() && !write_text_file(o.junit, render_gate_junit(report))) return EXIT_USAGE;
    if (std::fflush(stdout) != 0) return EXIT_USAGE;
    const judgement& j = report.verdicts;
    return j.regressions + j.not_measured > 0 ? EXIT_REGRESSION : EXIT_DONE;
}

}  // namespace

int gate_command(const std::vector<std::string>& args) {
    gate_options o;
    if (std::optional<int> end = parse(args, o)) return *end;
    if (!o.junit.empty())
        if (host_status usable = output_file_check(o.junit); !usable.ok())
            return command_refused(NAME, "--junit '" + o.junit + "': " + usable.error);
    int64_t count = 0;
    bool last = kind_of(o.baseline, count) == reference_kind::last_runs;
    bool measuring = !o.run.dir.empty();
    // Read only: a run measured here is kept through its own opening, after the measurement.
    history_store store;
    store_result opened = history_open_at(o.run.history_file, history_access::read, store);
    bool baseline_stored = last || kind_of(o.baseline, count) == reference_kind::run_id;
    bool needs_store =
        baseline_stored || (!measuring && kind_of(o.against, count) == reference_kind::run_id);
    if (!opened.ok() && needs_store) {
        int code = opened.status == store_status::missing && baseline_stored
                       ? no_baseline("no run is stored yet (" + store.path + " does not exist)")
                       : command_refused(NAME, opened.message);
        history_close(store);
        return code;
    }

    gate_report report;
    baseline_found base;
    run_record current;
    int code = EXIT_DONE;
    if (!last) code = single_baseline(store, o.baseline, base);
    if (code == EXIT_DONE && !measuring)
        code = read_reference(store, o.against, current, EXIT_USAGE);
    if (code == EXIT_DONE && measuring) {
        // The baseline's settings, unless the command line names others.
        if (base.record != nullptr) {
            const run_settings& s = base.record->settings;
            if (!o.size_given) o.run.size_mib = s.size_mib;
            if (!o.tests_given) o.run.test_mask = s.test_mask;
            if (!o.duration_given) o.run.duration_s = s.duration_s;
            if (!o.passes_given) o.run.passes = s.passes;
        }
        current = run_record_new(run_settings{o.run.dir, o.run.size_mib, o.run.test_mask,
                                              o.run.duration_s, o.run.passes});
        current.label = o.run.label;
        current.round = o.run.round;
    }
    // Found before anything is measured, so that a missing baseline costs no minutes.
    if (code == EXIT_DONE && last) code = last_runs(store, count, current, o.run.label, base);
    history_close(store);
    if (code == EXIT_DONE) code = fingerprints_agree(o, base, current, report);
    if (code == EXIT_DONE && measuring) code = measure(o, current);
    if (code != EXIT_DONE) return code;

    report.baseline = base.name;
    report.current = measuring ? "the new " + run_name(current) : run_name(current);
    report.verdicts = judge_runs(base.figures, current.summary, o.tolerance_pct);
    report.warnings = current.warnings;
    if (report.verdicts.figures.empty())
        return no_baseline("the baseline measured none of the tests of this run");
    return print_report(o, report);
}
