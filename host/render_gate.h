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
};

// "SEQ1M Q8T1 Read MB/s: 850.12 -> 420.00 (-50.6%, worse by 50.6%, noise 3.2%, tolerance 10%)"
std::string gate_figure_text(const judged_figure& figure, double tolerance_pct);

std::string render_gate_text(const gate_report& report);
std::string render_gate_markdown(const gate_report& report);
std::string render_gate_json(const gate_report& report);
// One test case per test and figure, a failure for each regression or figure not measured.
std::string render_gate_junit(const gate_report& report);

#endif
