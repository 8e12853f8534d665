// Every output of the gate lays out the same verdicts; the records' texts are escaped for each.
#include "render_gate.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "render_text.h"
#include "text.h"

namespace {

// The metric sets the decimals: none for IOPS, one for latency and two for MB/s. The mbps case
// breaks to the last return, so a value outside the enum also gets two decimals and no path ends
// without a return.
std::string value_text(judged_metric metric, double value) {
    switch (metric) {
        case judged_metric::iops:
            return fixed(value, 0);
        case judged_metric::lat_us:
            return fixed(value, 1);
        case judged_metric::mbps:
            break;
    }
    return fixed(value, 2);
}

// The test's number indexes TEST_CATALOGUE directly, without a range check, so a judged_figure
// must carry a valid test before it reaches any of the renderers.
std::string figure_name(const judged_figure& f) {
    return std::string(TEST_CATALOGUE[f.test].label) + " " + judged_metric_name(f.metric);
}

bool fails(const judged_figure& f) {
    return f.verdict == judged_verdict::regression || f.verdict == judged_verdict::not_measured;
}

// The two counts choose the sentence, and the names are collected from the figures with fails().
// Two regressions and one missing figure give "2 regressions and 1 figure not measured: A, B, C.",
// with the names in the order of the figures. The number of improvements appears only when nothing
// failed.
std::string outcome_text(const judgement& j) {
    if (j.regressions == 0 && j.not_measured == 0)
        return "No regression: " + std::to_string(j.figures.size()) + " figures judged, " +
               std::to_string(j.improvements) + " improved.";
    std::string names;
    for (const judged_figure& f : j.figures)
        if (fails(f)) names += (names.empty() ? "" : ", ") + figure_name(f);
    std::string out;
    if (j.regressions > 0)
        out = std::to_string(j.regressions) + (j.regressions == 1 ? " regression" : " regressions");
    // The " and " is added only after a stated count of regressions, so missing figures alone read
    // "1 figure not measured: ...".
    if (j.not_measured > 0)
        out += (out.empty() ? "" : " and ") + std::to_string(j.not_measured) +
               (j.not_measured == 1 ? " figure" : " figures") + " not measured";
    return out + ": " + names + ".";
}

// The formatted cells that the terminal table, the Markdown table and gate_figure_text share, so
// that one figure reads the same in each.
struct row_texts {
    std::string baseline, current, change, noise;
};

row_texts texts_of(const judged_figure& f) {
    row_texts t;
    t.baseline = value_text(f.metric, f.baseline);
    // Without a measurement the current value, change and noise become "-", so that a number left
    // in those fields is not read as a result. The baseline is formatted in either case.
    bool measured = f.verdict != judged_verdict::not_measured;
    t.current = measured ? value_text(f.metric, f.current) : "-";
    // The plus flag keeps the sign on a rise as well: 3.24 gives "+3.2%" and -50.6 gives "-50.6%".
    // The doubled percent sign prints one.
    t.change = measured ? number("%+.1f%%", f.change_pct) : "-";
    t.noise = measured ? number("%.1f%%", f.noise_pct) : "-";
    return t;
}

std::string skipped_sentence(const gate_report& r) {
    std::string text = r.skipped;
    // toupper is undefined for negative values other than EOF, and a plain char can be negative
    // for non-ASCII bytes, hence the cast to unsigned char. The test for empty text protects the
    // access to text[0].
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
}

// JUnit's own form of a moment: no zone, which its schema does not allow; the gate's is UTC.
std::string junit_timestamp(const std::string& utc) {
    // Only a final Z is dropped: "2026-12-26T06:00:00Z" becomes "2026-12-26T06:00:00". A text
    // without it is returned unchanged.
    return !utc.empty() && utc.back() == 'Z' ? utc.substr(0, utc.size() - 1) : utc;
}

// Name and value are both escaped here, so callers pass raw text; escaping it beforehand would
// show the entities themselves to the reader.
std::string property(const std::string& name, const std::string& value) {
    return "      <property name=\"" + xml_escape(name) + "\" value=\"" + xml_escape(value) +
           "\"/>\n";
}

}  // namespace

// The result is raw text, and the caller escapes it for its own format, as the JUnit output does.
// A missing figure returns early because the longer sentence would hold only dashes for its run.
// The tolerance is printed with %g, so 10 reads "10%" and 2.5 reads "2.5%".
std::string gate_figure_text(const judged_figure& f, const judgement& j) {
    row_texts t = texts_of(f);
    if (f.verdict == judged_verdict::not_measured)
        return figure_name(f) + ": " + t.baseline + " in the baseline, not measured in this run";
    return figure_name(f) + ": " + t.baseline + " -> " + t.current + " (" + t.change +
           ", worse by " + number("%.1f%%", f.worse_pct) + ", noise " + t.noise + ", tolerance " +
           number("%g%%", j.tolerance_pct) + ", sees slowdowns beyond " +
           number("%.1f%%", f.sees_pct) + ")";
}

std::string render_gate_text(const gate_report& r) {
    // A skipped gate has no verdicts to show, so this return comes before anything that reads
    // r.verdicts.
    if (!r.skipped.empty()) return terminal_text(skipped_sentence(r)) + "\n";
    std::string out =
        "Gate: " + terminal_text(r.current) + "\nagainst " + terminal_text(r.baseline) + "\n\n";
    // The header and the rows use the same column widths, which have to be changed together. The
    // padded columns and their spaces take 74 characters, and the verdict follows. snprintf stops
    // at 199 characters plus the terminator, so an overlong row would lose its end, newline
    // included, and not write past the buffer.
    char line[200];
    std::snprintf(line, sizeof line, "%-18s %-8s %12s %12s %9s %8s  %s\n", "Test", "Figure",
                  "Baseline", "This run", "Change", "Noise", "Verdict");
    out += line;
    for (const judged_figure& f : r.verdicts.figures) {
        row_texts t = texts_of(f);
        std::snprintf(line, sizeof line, "%-18s %-8s %12s %12s %9s %8s  %s\n",
                      TEST_CATALOGUE[f.test].label, judged_metric_name(f.metric),
                      t.baseline.c_str(), t.current.c_str(), t.change.c_str(), t.noise.c_str(),
                      judged_verdict_name(f.verdict));
        out += line;
    }
    out += "\n" + judgement_rule_text(r.verdicts) + "\n";
    for (const std::string& sight : judgement_sight_text(r.verdicts)) out += sight + "\n";
    if (!r.fingerprint_differences.empty()) {
        out += "\nCompared although the fingerprints differ (--ignore-fingerprint):\n";
        for (const std::string& d : r.fingerprint_differences)
            out += "  " + terminal_text(d) + "\n";
    }
    // The blank line depends on the list, while the loop after it simply does nothing when the
    // list is empty.
    if (!r.warnings.empty()) out += "\n";
    for (const run_warning& w : r.warnings)
        out += "warning [" + terminal_text(w.code) + "]: " + terminal_text(w.text) + "\n";
    if (!r.baseline_warnings.empty()) out += "\nThe baseline's warnings:\n";
    for (const std::string& w : r.baseline_warnings) out += "  " + terminal_text(w) + "\n";
    return out + "\n" + outcome_text(r.verdicts) + "\n";
}

std::string render_gate_markdown(const gate_report& r) {
    if (!r.skipped.empty())
        return "## kvdiskbench gate: no baseline yet\n\n" + md_cell(skipped_sentence(r)) + "\n";
    const judgement& j = r.verdicts;
    // The heading knows two outcomes, so a figure that was not measured alone already makes it say
    // "regression"; the closing sentence tells the two apart.
    std::string out = std::string("## kvdiskbench gate: ") +
                      (j.regressions + j.not_measured == 0 ? "no regression" : "regression") +
                      "\n\n" + md_cell(r.current) + " against " + md_cell(r.baseline) + "\n\n" +
                      "| Test | Figure | Baseline | This run | Change | Noise | Verdict |\n"
                      "|---|---|---:|---:|---:|---:|---|\n";
    for (const judged_figure& f : j.figures) {
        row_texts t = texts_of(f);
        std::string verdict = judged_verdict_name(f.verdict);
        // The table marks the same figures in bold that outcome_text names below it.
        if (fails(f)) verdict = "**" + verdict + "**";
        out += "| " + std::string(TEST_CATALOGUE[f.test].label) + " | " +
               md_cell(judged_metric_name(f.metric)) + " | " + t.baseline + " | " + t.current +
               " | " + t.change + " | " + t.noise + " | " + verdict + " |\n";
    }
    out += "\n" + md_cell(judgement_rule_text(j)) + "\n\n";
    for (const std::string& line : judgement_sight_text(j)) out += "- " + md_cell(line) + "\n";
    if (!r.fingerprint_differences.empty()) {
        out += "\nCompared although the fingerprints differ:\n\n";
        for (const std::string& d : r.fingerprint_differences) out += "- " + md_cell(d) + "\n";
    }
    if (!r.warnings.empty()) out += "\n";
    // The backslashes reach the Markdown and keep the bracketed code from being read as the start
    // of a link.
    for (const run_warning& w : r.warnings)
        out += "- warning \\[" + md_cell(w.code) + "\\]: " + md_cell(w.text) + "\n";
    if (!r.baseline_warnings.empty()) out += "\nThe baseline's warnings:\n\n";
    for (const std::string& w : r.baseline_warnings) out += "- " + md_cell(w) + "\n";
    return out + "\n" + md_cell(outcome_text(j)) + "\n";
}

// ordered_json keeps the keys in the order written here, where the plain json type would sort
// them. All keys are present in every report, and what does not apply is null, so a program can
// read them without testing for their presence. Numbers are passed on unrounded, unlike in the
// tables.
std::string render_gate_json(const gate_report& r) {
    using json = nlohmann::ordered_json;
    const judgement& j = r.verdicts;
    json figures = json::array();
    for (const judged_figure& f : j.figures) {
        // Null, and not 0, stands for what was not measured, so that a reader cannot take it for a
        // result of zero.
        bool measured = f.verdict != judged_verdict::not_measured;
        figures.push_back(json{{"test", TEST_CATALOGUE[f.test].key},
                               {"figure", judged_metric_key(f.metric)},
                               {"verdict", judged_verdict_name(f.verdict)},
                               {"baseline", f.baseline},
                               {"current", measured ? json(f.current) : json(nullptr)},
                               {"change_pct", measured ? json(f.change_pct) : json(nullptr)},
                               {"noise_pct", measured ? json(f.noise_pct) : json(nullptr)},
                               {"sees_pct", measured ? json(f.sees_pct) : json(nullptr)}});
    }
    json warnings = json::array();
    for (const run_warning& w : r.warnings)
        warnings.push_back(json{{"code", w.code}, {"text", w.text}});
    bool skipped = !r.skipped.empty();
    json baseline_warnings = r.baseline_warnings;
    json sight = judgement_sight_text(j);
    // The flag "regression" is also true when figures are only missing: with no regression and one
    // figure not measured it is true while "regressions" is 0.
    json out = {{"kind", "kvdiskbench-gate"},
                {"regression", j.regressions + j.not_measured > 0},
                {"regressions", j.regressions},
                {"improvements", j.improvements},
                {"not_measured", j.not_measured},
                {"tolerance_pct", j.tolerance_pct},
                {"rule", skipped ? json(nullptr) : json(judgement_rule_text(j))},
                {"rule_kind", skipped ? json(nullptr) : json(judgement_rule_key(j.rule))},
                {"false_alarm_pct",
                 j.rule == judgement_rule::history ? json(j.false_alarm_pct) : json(nullptr)},
                {"noise_runs", j.noise_runs},
                {"sight", sight},
                {"blind", judgement_blind(j)},
                {"no_baseline", r.skipped.empty() ? json(nullptr) : json(r.skipped)},
                {"baseline", r.baseline},
                {"run", r.current},
                {"fingerprint_differences", r.fingerprint_differences},
                {"figures", figures},
                {"warnings", warnings},
                {"baseline_warnings", baseline_warnings}};
    // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
    // character; the default handler would throw and leave the caller without a report.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string render_gate_junit(const gate_report& r) {
    const judgement& j = r.verdicts;
    bool skipped = !r.skipped.empty();
    // These totals have to match the elements written below: one failure for each figure that
    // fails() accepts, or a single skipped case with no failure when nothing was judged.
    int failures = skipped ? 0 : j.regressions + j.not_measured;
    size_t tests = skipped ? 1 : j.figures.size();
    // The same attributes go on the outer testsuites element and on its only testsuite. Their time
    // is that of the whole gate, not the sum of the cases.
    std::string counts = "tests=\"" + std::to_string(tests) + "\" failures=\"" +
                         std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                         (skipped ? "1" : "0") + "\" time=\"" + fixed(r.elapsed_s, 3) + "\"";
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kvdiskbench "
        "gate\" " +
        counts + ">\n  <testsuite name=\"kvdiskbench gate\" " + counts;
    // The testsuite tag is still open here, so the optional attributes have to be added before the
    // ">" that follows them.
    if (!r.timestamp.empty())
        out += " timestamp=\"" + xml_escape(junit_timestamp(r.timestamp)) + "\"";
    if (!r.hostname.empty()) out += " hostname=\"" + xml_escape(r.hostname) + "\"";
    out += ">\n    <properties>\n";
    if (!skipped) {
        out += property("baseline", r.baseline) + property("run", r.current) +
               property("rule", judgement_rule_text(j)) +
               property("rule_kind", judgement_rule_key(j.rule)) +
               property("tolerance_pct", number("%g", j.tolerance_pct));
        // The false alarm rate belongs to the history rule alone; the JSON likewise gives null for
        // it under another rule.
        if (j.rule == judgement_rule::history)
            out += property("false_alarm_pct", number("%g", j.false_alarm_pct)) +
                   property("noise_runs", std::to_string(j.noise_runs));
        for (const judged_figure& f : j.figures)
            if (f.verdict != judged_verdict::not_measured)
                out += property("noise " + std::string(TEST_CATALOGUE[f.test].key) + " " +
                                    judged_metric_key(f.metric),
                                number("%.2f%%", f.noise_pct) + ", sees slowdowns beyond " +
                                    number("%.2f%%", f.sees_pct));
        std::vector<std::string> sight = judgement_sight_text(j);
        std::string seen;
        // An attribute holds one line, since XML parsers turn line breaks in it into spaces, so
        // the sight lines are joined with spaces.
        for (const std::string& line : sight) seen += (seen.empty() ? "" : " ") + line;
        out += property("sight", seen);
        out += property("blind", judgement_blind(j) ? "true" : "false");
    } else {
        out += property("no_baseline", r.skipped);
    }
    out += "    </properties>\n";
    // What a CI log shows beside each case: what the gate can see of its test and both runs'
    // warnings; the suite's own output holds all of it.
    std::string warned;
    // Warnings of both runs end up in one text, so each line says in brackets whose it is. The
    // text stays raw until system_out or the suite's log escapes it.
    for (const run_warning& w : r.warnings)
        warned += "warning [" + w.code + "] (this run): " + w.text + "\n";
    for (const std::string& w : r.baseline_warnings) warned += "warning (baseline) " + w + "\n";
    std::vector<std::string> sight = skipped ? std::vector<std::string>() : judgement_sight_text(j);
    // Picks the lines by how they begin: with the test's label and a colon, or with "This
    // history", which go to each test. The colon keeps a label from matching a longer one that
    // starts with it. This leans on the wording of judgement_sight_text: if that changes, the
    // cases lose their lines without an error, while the suite's output still has them.
    auto sight_of = [&](int test) {
        std::string lines;
        for (const std::string& line : sight)
            if (line.rfind(TEST_CATALOGUE[test].label + std::string(":"), 0) == 0 ||
                line.rfind("This history", 0) == 0)
                lines += line + "\n";
        return lines;
    };
    auto system_out = [](const std::string& text) {
        return "      <system-out>" + xml_escape(text) + "</system-out>\n";
    };
    // Each case gets the same time, what one test measured, although the several figures of a test
    // come from the same measurement.
    std::string time = " time=\"" + fixed(r.test_seconds, 3) + "\"";
    if (skipped)
        out +=
            "    <testcase classname=\"kvdiskbench.gate\" name=\"baseline\" time=\"0.000\">\n"
            "      <skipped message=\"" +
            xml_escape(r.skipped) + "\"/>\n" + system_out(skipped_sentence(r) + "\n" + warned) +
            "    </testcase>\n";
    // When the gate was skipped this runs over an empty list, so the case above stays the only
    // one. The conditional yields a temporary list, which the range-for keeps alive for the whole
    // loop.
    for (const judged_figure& f : skipped ? std::vector<judged_figure>() : j.figures) {
        out += "    <testcase classname=\"kvdiskbench.gate." +
               std::string(TEST_CATALOGUE[f.test].key) + "\" name=\"" +
               judged_metric_key(f.metric) + "\"" + time + ">\n";
        if (fails(f)) {
            // Escaped once for two places, the attribute and the element's content, because some
            // readers of such reports show only one of them.
            std::string message = xml_escape(gate_figure_text(f, j));
            out += "      <failure type=\"" +
                   std::string(f.verdict == judged_verdict::regression ? "regression"
                                                                       : "not_measured") +
                   "\" message=\"" + message + "\">" + message + "</failure>\n";
        }
        out += system_out(sight_of(f.test) + warned) + "    </testcase>\n";
    }
    // The suite's log starts with the reason when skipped; otherwise it starts with the sight
    // lines, since that list is empty for a skipped gate.
    std::string log = skipped ? skipped_sentence(r) + "\n" : std::string();
    for (const std::string& line : sight) log += line + "\n";
    out += "    <system-out>" + xml_escape(log + warned) + "</system-out>\n";
    return out + "  </testsuite>\n</testsuites>\n";
}
