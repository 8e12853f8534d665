// Every host against its own earlier figures: a fleet that slows down as one stays level with its
// median, so the median alone would hide it.
#include "fleet_baseline.h"

#include "regression_judgement.h"
#include "render_gate.h"
#include "text.h"

namespace {

// The result points into `runs`, so it stays good only while that vector is unchanged; an id that
// is not there gives null.
const history_entry* entry_of(const std::vector<history_entry>& runs, int64_t id) {
    for (const history_entry& e : runs)
        if (e.id == id) return &e;
    return nullptr;
}

// The key that pairs a host's runs across rounds: a host whose label has changed since no longer
// finds its earlier runs.
std::string name_of(const history_entry& e) {
    return e.label.empty() ? e.host : e.label;
}

// The host's stored runs like this one, this one left out: their spread is its own noise.
constexpr int64_t HOST_NOISE_RUNS = 10;

// Appends to `out` in the order the store lists the runs and stops taking them at HOST_NOISE_RUNS.
// Finding few or none is still success; false means the query failed, with the reason in `error`.
bool host_noise(history_store& store, const history_entry& now,
                std::vector<std::vector<test_summary>>& out, std::string& error) {
    // No round is set here, so runs of other rounds count too, the baseline run among them.
    history_filter filter;
    filter.fingerprint = now.fingerprint;
    std::vector<history_entry> alike;
    store_result listed = history_query(store, filter, alike);
    if (!listed.ok()) {
        error = listed.message;
        return false;
    }
    for (const history_entry& e : alike)
        if (e.id != now.id && name_of(e) == name_of(now) && e.dir == now.dir &&
            static_cast<int64_t>(out.size()) < HOST_NOISE_RUNS)
            out.push_back(e.summary);
    return true;
}

}  // namespace

// False means that the store could not be read, not that a host regressed: that is told by
// `out.regressed`, which is added to and not reset here, while `out.text` is started afresh. A
// query that fails midway leaves the text of the hosts before it.
bool fleet_baseline_judge(history_store& store, const std::vector<history_entry>& runs,
                          const fleet_report& report, const std::string& round,
                          fleet_baseline_result& out, std::string& error) {
    history_filter filter;
    filter.round = round;
    std::vector<history_entry> earlier;
    store_result listed = history_query(store, filter, earlier);
    if (!listed.ok()) {
        error = listed.message;
        return false;
    }
    out.text = "\nAgainst each host's own run in round " + terminal_text(round) + ":\n";
    std::string rules[2];  // each rule's text once, as the hosts used it
    for (const fleet_member& m : report.members) {
        const history_entry* now = entry_of(runs, m.id);
        const history_entry* base = nullptr;
        // Newest first: the first of the same name and directory is the round's last word.
        for (const history_entry& e : earlier)
            if (base == nullptr && now != nullptr && name_of(e) == name_of(*now) &&
                e.dir == now->dir)
                base = &e;
        std::string line = "  " + terminal_text(m.name) + ": ";
        if (now == nullptr || base == nullptr) {
            out.text += line + "no run in that round\n";
            continue;
        }
        // Happens when the round named is the one being judged; a run set against itself could
        // show no change.
        if (base->id == now->id) {
            out.text += line + "this run is the round's\n";
            continue;
        }
        // Comes before the noise is gathered, because host_noise looks up runs by the present
        // fingerprint, which the baseline must share for their spread to apply to it.
        if (base->fingerprint != now->fingerprint) {
            out.text += line + "not comparable: its fingerprint changed (kvdiskbench compare " +
                        std::to_string(base->id) + " " + std::to_string(now->id) + ")\n";
            continue;
        }
        std::vector<std::vector<test_summary>> noise;
        if (!host_noise(store, *now, noise, error)) return false;
        history_rule_settings settings;
        // A spread needs at least two runs; with none or one, the fixed tolerance decides instead.
        judgement j = noise.size() >= 2
                          ? judge_history(base->summary, noise, now->summary, settings)
                          : judge_runs(base->summary, now->summary, PASSES_RULE_TOLERANCE_PCT);
        // The rule's value is the index, so `rules` needs a slot for each rule that can come back;
        // a later host under the same rule overwrites the text.
        rules[static_cast<int>(j.rule)] = judgement_rule_text(j);
        // A figure that could not be measured counts against the host: 0 regressions and 1 not
        // measured still makes it regressed. The host adds one to the total, however many figures
        // failed.
        bool regressed = j.regressions + j.not_measured > 0;
        out.regressed += regressed ? 1 : 0;
        out.text += line + (regressed ? "REGRESSED against run " : "no regression against run ") +
                    std::to_string(base->id) + "\n";
        for (const judged_figure& f : j.figures)
            if (f.verdict == judged_verdict::regression ||
                f.verdict == judged_verdict::not_measured)
                out.text += "    " + gate_figure_text(f, j) + "\n";
        for (const std::string& sight : judgement_sight_text(j)) out.text += "    " + sight + "\n";
    }
    for (const std::string& rule : rules)
        if (!rule.empty()) out.text += rule + "\n";
    return true;
}
