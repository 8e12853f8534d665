// The gate's verdicts for a terminal, a CI job's summary (Markdown), programs (JSON) and CI test
// reports (JUnit XML).
#ifndef KVDISKBENCH_RENDER_GATE_H
#define KVDISKBENCH_RENDER_GATE_H

#include <string>
#include <vector>

#include "regression_judgement.h"
#include "run_record.h"

struct gate_report {
    std::string baseline;  // how the baseline is named ("run 12 of 2026-12-26T06:00:00Z"), raw
    std::string current;   // how the judged run is named, raw
    judgement verdicts;
    // The fingerprints' differences that --ignore-fingerprint passed over.
    std::vector<std::string> fingerprint_differences;
    std::vector<run_warning> warnings;  // the judged run's
    // The baseline's runs' warnings, each line naming its run.
    std::vector<std::string> baseline_warnings;
    // Why nothing was judged ("no baseline yet: run 12 kept; ..."): the JUnit file then holds
    // one skipped case. Empty when the verdicts stand.
    std::string skipped;
    std::string timestamp;      // when the gate began, "2026-12-26T06:00:00Z"; empty when unknown
    double elapsed_s = 0.0;     // what the gate took, measuring included
    std::string hostname;       // of the judged run
    double test_seconds = 0.0;  // what each test measured in the judged run, for the JUnit cases
};

// "SEQ1M Q8T1 Read MB/s: 850.12 -> 420.00 (-50.6%, worse by 50.6%, noise 3.2%, tolerance 10%,
// sees slowdowns beyond 10%)"
std::string gate_figure_text(const judged_figure& figure, const judgement& j);

std::string render_gate_text(const gate_report& report);
std::string render_gate_markdown(const gate_report& report);
std::string render_gate_json(const gate_report& report);
// One test case per test and figure, a failure for each regression or figure not measured.
std::string render_gate_junit(const gate_report& report);

#endif
