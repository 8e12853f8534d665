// The rules behind a record's warnings, each from what the machine or the figures say.
#include "run_warnings.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "host_probes.h"
#include "library_reports.h"
#include "steady_state.h"
#include "text.h"

namespace {

// One decimal, so a measured 512.34 reads "512.3 MB/s".
std::string mbps_text(double mbps) {
    return number("%.1f", mbps) + " MB/s";
}

// Whole percents: a spread of 7.4 reads "7 %". The rules compare the unrounded figures, so a value
// just over a limit can print as the limit itself.
std::string pct_text(double pct) {
    return number("%.0f", pct) + " %";
}

// The separator goes in only once something is in out, so {"a", "b"} gives "a; b", a single part
// stands alone and no parts give an empty text.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

// Looks for a btrfs mount option that turns compression on. On true, option holds the whole token
// for the warning's text; on false it is left as the caller had it. Other file systems answer
// false without their options being read.
bool compressing_mount(const volume_info& v, std::string& option) {
    if (v.fs_type != "btrfs") return false;
    size_t start = 0;
    // Walks the comma-separated options: "rw,compress=zstd:3" gives "rw" from 0 to 2, then
    // "compress=zstd:3" from 3 to the end. The last token sets start to size + 1, which ends the
    // loop; an empty list yields one empty token that matches nothing.
    while (start <= v.mount_options.size()) {
        size_t end = v.mount_options.find(',', start);
        if (end == std::string::npos) end = v.mount_options.size();
        std::string token = v.mount_options.substr(start, end - start);
        // These two spellings begin like the ones sought below but switch compression off, so they
        // must be ruled out before the prefix tests.
        bool off = token == "compress=no" || token == "compress-force=no";
        if (!off && (token.rfind("compress=", 0) == 0 || token.rfind("compress-force", 0) == 0 ||
                     token == "compress")) {
            option = token;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Every rule reports through here. The text is taken by value and moved on, so a caller's freshly
// built sentence is not copied again.
void add(std::vector<run_warning>& out, const char* code, std::string text) {
    out.push_back(run_warning{code, std::move(text)});
}

// "ext4 on loop1, whose file /srv/a.img lies on tmpfs": the way down from the volume to loop i.
std::string loop_chain(const run_record& r, const warning_probes& p, int i) {
    // The indices are gathered from loop i upwards through above, whose negative value marks the
    // topmost loop, and are then read backwards so that the text runs from the volume down. With
    // loops[1].above = 0 and i = 1, way is {1, 0} and the sentence names loop 0 first. A
    // non-negative above must be a valid index into p.loops, and the links must not form a circle.
    std::vector<int> way;
    for (int at = i; at >= 0; at = p.loops[static_cast<size_t>(at)].above) way.push_back(at);
    std::string text = r.volume.fs_type;
    for (auto at = way.rbegin(); at != way.rend(); ++at) {
        const loop_backing& b = p.loops[static_cast<size_t>(*at)];
        text += " on " + b.loop + ", whose file " + b.file + " lies on " + b.holder.fs_type;
    }
    return text;
}

// The volume's own file system is tried first; only if it is not memory are the loops' holders
// searched. Both branches return after adding, which keeps this to one warning even when several
// loops end in memory.
void memory_fs(const run_record& r, const warning_probes& p, std::vector<run_warning>& out) {
    const char* ram = ", a RAM-backed file system: these figures measure memory, not a device.";
    if (run_record_measures_memory(r)) {
        add(out, "memory_fs", "The directory is on " + r.volume.fs_type + ram);
        return;
    }
    for (size_t i = 0; i < p.loops.size(); ++i) {
        if (!memory_file_system(p.loops[i].holder.fs_type)) continue;
        add(out, "memory_fs", "The directory is on " + loop_chain(r, p, static_cast<int>(i)) + ram);
        return;
    }
}

// Names every loop whose direct_io is exactly 0 in one warning; any other value leaves the loop
// out. The loops come from the probes alone, so the record is not needed.
void buffered_loop(const warning_probes& p, std::vector<run_warning>& out) {
    std::vector<std::string> buffered;
    for (const loop_backing& b : p.loops)
        if (b.direct_io == 0) buffered.push_back(b.loop + " (" + b.file + ")");
    if (buffered.empty()) return;
    add(out, "buffered_loop",
        joined(buffered) +
            (buffered.size() == 1 ? " reads and writes its file" : " read and write their files") +
            " through the host's page cache (the loop's direct I/O is off): the host's memory "
            "answers many of the requests that these figures count, so they are not the "
            "file's volume's. Attach the loop with direct I/O (losetup --direct-io=on) to "
            "measure that volume.");
}

void emulated_windows(const warning_probes& p, std::vector<run_warning>& out) {
    if (p.wine_version.empty()) return;
    add(out, "emulated_windows",
        "This Windows build runs under Wine " + p.wine_version +
            ", which does not honour unbuffered I/O: every figure comes from the host's page "
            "cache and none of them measures the device.");
}

// Only the exact text "write back" counts. With several such devices the first is named and the
// rest become "and others", which keeps the sentence short.
void volatile_write_cache(const run_record& r, std::vector<run_warning>& out) {
    std::vector<std::string> names;
    for (const block_device& d : r.volume.devices)
        if (d.write_cache == "write back") names.push_back(d.name);
    if (names.empty()) return;
    std::string who = names.size() == 1 ? names[0] + " reports" : names[0] + " and others report";
    add(out, "volatile_write_cache",
        who +
            " a volatile write cache (write back). The write tests ask for write-through, which "
            "the kernel turns into a forced-unit-access write or a cache flush per request: the "
            "write rows measure the medium only if the device honours those, and a device or "
            "virtual disk that answers them from its cache shows the cache's speed. To measure "
            "the medium, have the device write through (hdparm -W 0, or the virtual disk's "
            "cache mode on its host); else read the write rows as the cache's figures.");
}

// where serves as both the sentence's start and the sign that something was found. The loops'
// holders are tried only when the volume itself does not compress, and the search stops at the
// first hit, so option still belongs to the loop that the chain describes.
void compressing_fs(const run_record& r, const warning_probes& p, std::vector<run_warning>& out) {
    std::string option, where;
    if (compressing_mount(r.volume, option)) {
        where = r.volume.fs_type + " is mounted with " + option;
    } else {
        for (size_t i = 0; i < p.loops.size() && where.empty(); ++i)
            if (compressing_mount(p.loops[i].holder, option))
                where = "The directory is on " + loop_chain(r, p, static_cast<int>(i)) +
                        ", mounted with " + option;
    }
    if (where.empty()) return;
    add(out, "compressing_fs",
        where +
            ": data is compressed before it reaches the device. The test pattern is "
            "pseudo-random and does not compress, so every byte still reaches the device and "
            "what the compression costs here is CPU time; a workload whose data compresses "
            "would move fewer bytes than this one.");
}

void beyond_interface(const run_record& r, std::vector<run_warning>& out) {
    // The physical device is the last of the chain that knows its link.
    const block_device* linked = nullptr;
    // Each device with a known link overwrites the one before, so the last in the list wins. A
    // link_mbps of 0 or less means unknown, and with no known link the rule stays silent.
    for (const block_device& d : r.volume.devices)
        if (d.link_mbps > 0.0) linked = &d;
    if (linked == nullptr) return;
    std::vector<std::string> over;
    // Compares the best pass, not the mean: one pass above the link's rate is enough to show that
    // something nearer answered. Tests with no measured pass are left out, since their maximum
    // says nothing.
    for (const test_summary& s : r.summary)
        if (s.measured > 0 && s.mbps.max > linked->link_mbps)
            over.push_back(std::string(TEST_CATALOGUE[s.test].label) + " " + mbps_text(s.mbps.max));
    if (over.empty()) return;
    add(out, "beyond_interface",
        joined(over) + ": above the " + number("%.0f", linked->link_mbps) + " MB/s that " +
            linked->name + "'s link (" + linked->link +
            ") carries, so a cache answered, not the device's medium.");
}

// Decimal megabytes, to match the MB/s figures: the 64 MiB floor, 67108864 bytes, would read "67
// MB".
std::string mb_text(double bytes) {
    return number("%.0f", bytes / 1e6) + " MB";
}

// What one test of one pass moved by its own figures, and what the one device under it completed
// by its counters meanwhile.
struct counted_test {
    // Points into the record's tests, so the record must outlive the list and its tests must not
    // be changed meanwhile.
    const test_cost* cost;
    double own_bytes;     // in the test's direction
    double device_same;   // the device's bytes in that direction
    double device_other;  // and in the other
};

// Pairs each test's device counters with the figure that the same pass reported, for device_busy
// and counters_disagree. A test drops out when it has no single device, its pass index lies
// outside the stored passes, the pass's text cannot be read, or the test did not finish there;
// both rules then say nothing about it.
std::vector<counted_test> counted_tests(const run_record& r) {
    std::vector<counted_test> out;
    for (const test_cost& c : r.tests) {
        // With several devices at the bottom (a mirror, a stripe) their sum is no one's figure.
        if (c.device_counters.size() != 1 || c.pass < 0 ||
            c.pass >= static_cast<int>(r.passes.size()))
            continue;
        result_report report;
        if (!result_report_read(r.passes[static_cast<size_t>(c.pass)].c_str(), report)) continue;
        const test_figures* f = result_figures(report, c.test);
        if (f == nullptr || !f->done) continue;
        const device_counts& d = c.device_counters[0];
        bool read = TEST_CATALOGUE[c.test].read;
        double reads = static_cast<double>(d.read_bytes),
               writes = static_cast<double>(d.write_bytes);
        // The test's bytes are worked out from its rate and the set duration: 200 MB/s over 5 s
        // makes 1,000,000,000 bytes. The counters are sorted by the test's direction, so for a
        // read test device_same holds the reads and device_other the writes.
        out.push_back(counted_test{&c, f->mbps * 1e6 * r.settings.duration_s, read ? reads : writes,
                                   read ? writes : reads});
    }
    return out;
}

// The pass is named only when the run asked for more than one. c.pass counts from 0, the text from
// 1.
std::string test_and_pass(const run_record& r, const test_cost& c) {
    return std::string(TEST_CATALOGUE[c.test].label) +
           (r.settings.passes > 1 ? " (pass " + std::to_string(c.pass + 1) + ")" : "");
}

void device_busy(const run_record& r, std::vector<run_warning>& out) {
    std::vector<std::string> busy;
    std::string device;
    for (const counted_test& t : counted_tests(r)) {
        // Bytes that the test cannot account for: the surplus in its own direction plus everything
        // in the other. The floor at 0 keeps a shortfall in the test's direction, which
        // counters_disagree judges, from cancelling foreign traffic in the other.
        double extra = std::max(0.0, t.device_same - t.own_bytes) + t.device_other;
        // The larger limit applies, so short or slow tests are not flagged for small background
        // traffic. For 1000 MB of its own, with 1200 MB read and 400 MB written by the device
        // during a read test, extra is 200 + 400 = 600 MB, above the 500 MB limit, and the test is
        // listed.
        if (extra <= std::max(DEVICE_BUSY_FLOOR_BYTES, DEVICE_BUSY_SHARE * t.own_bytes)) continue;
        device = t.cost->device_counters[0].device;
        busy.push_back(test_and_pass(r, *t.cost) + ": " + mb_text(t.own_bytes) + " of its own, " +
                       mb_text(t.device_same + t.device_other) + " in all");
    }
    if (busy.empty()) return;
    add(out, "device_busy",
        device + " completed clearly more than this run moved during " +
            (busy.size() == 1 ? "a test" : std::to_string(busy.size()) + " tests") + " (" +
            joined(busy) +
            "): other processes used the device at the same time, so these figures are lower "
            "than the device's own. Measure again when the device is quiet.");
}

// The opposite case to device_busy: the device saw too little. Only the test's own direction is
// compared, so other traffic that way can hide a shortfall but never cause one.
void counters_disagree(const run_record& r, std::vector<run_warning>& out) {
    std::vector<std::string> unseen;
    std::string device;
    for (const counted_test& t : counted_tests(r)) {
        // Tests that moved no more than the 64 MiB floor are too small to judge. Above it, a test
        // of 1000 MB is listed when the device counted under 500 MB; exactly half still passes.
        if (t.own_bytes <= DEVICE_BUSY_FLOOR_BYTES ||
            t.device_same >= COUNTERS_SEEN_SHARE * t.own_bytes)
            continue;
        device = t.cost->device_counters[0].device;
        unseen.push_back(test_and_pass(r, *t.cost) + ": " + mb_text(t.own_bytes) + " moved, " +
                         mb_text(t.device_same) + " seen by the device");
    }
    if (unseen.empty()) return;
    add(out, "counters_disagree",
        device + "'s own counters saw clearly less than this run moved (" + joined(unseen) +
            "): a cache between this run and the device answered, so these figures are not "
            "the device's.");
}

// Takes a copy because it sorts: the caller's values keep their pass order. An even count gives
// the mean of the middle two, so {200, 205, 210, 220} gives 207.5. The list must not be empty, or
// the index n / 2 - 1 would wrap round.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Each test is judged by itself and either limit is enough to list it; a value equal to its limit
// still counts as steady. Tests with fewer than STEADY_PASSES figures are skipped, even when the
// run had more passes.
void unstable_passes(const run_record& r, std::vector<run_warning>& out) {
    std::vector<std::string> unsteady;
    for (const test_summary& s : r.summary) {
        std::vector<double> v = pass_mbps(r, s.test);
        if (static_cast<int>(v.size()) < STEADY_PASSES) continue;
        figure_spread spread = spread_of(v);
        if (spread.range_pct > UNSTABLE_RANGE_PCT || spread.trend_pct > UNSTABLE_TREND_PCT)
            unsteady.push_back(std::string(TEST_CATALOGUE[s.test].label) + " range " +
                               pct_text(spread.range_pct) + ", trend " +
                               pct_text(spread.trend_pct));
    }
    if (unsteady.empty()) return;
    add(out, "unstable_passes",
        "The passes differ more than a steady measurement does (MB/s range over " +
            pct_text(UNSTABLE_RANGE_PCT) + " of their mean, or a trend across the passes over " +
            pct_text(UNSTABLE_TREND_PCT) + " of it): " + joined(unsteady) + ".");
}

void first_pass_drift(const run_record& r, std::vector<run_warning>& out) {
    std::vector<std::string> drifted;
    for (const test_summary& s : r.summary) {
        std::vector<double> v = pass_mbps(r, s.test);
        // At least three figures also guarantee at least two in rest, which the dereferences of
        // low and high and median_of need.
        if (static_cast<int>(v.size()) < STEADY_PASSES) continue;
        std::vector<double> rest(v.begin() + 1, v.end());
        auto [low, high] = std::minmax_element(rest.begin(), rest.end());
        // The margin is the wider of the others' range and 10 % of their median, so passes that
        // agree almost exactly do not turn a tiny difference into drift. For 150, 200, 205, 210
        // the range is 10 and the share 20.5, so the bounds are 179.5 and 230.5 and 150 is
        // reported. low and high stay valid because median_of sorts its own copy.
        double margin = std::max(*high - *low, median_of(rest) * DRIFT_FLOOR_PCT / 100.0);
        if (v[0] < *low - margin || v[0] > *high + margin)
            drifted.push_back(std::string(TEST_CATALOGUE[s.test].label) + " " + mbps_text(v[0]) +
                              " against " + number("%.1f", *low) + " to " + mbps_text(*high));
    }
    if (drifted.empty()) return;
    add(out, "first_pass_drift",
        "The first pass lies outside the other passes' range by more than that range's width "
        "and by more than " +
            pct_text(DRIFT_FLOOR_PCT) + " of their median: " + joined(drifted) +
            ". A cache still warm, a device still settling or a fresh file's allocation may be "
            "behind it.");
}

// Needs a threshold stated by the device; a limit of 0 or less means there is none and the rule is
// silent. It reports the first test in the record's order that reached the limit, not the hottest,
// and returns there to keep to one warning.
void thermal(const run_record& r, const warning_probes& p, std::vector<run_warning>& out) {
    double limit = p.temperature.limit_c;
    if (limit <= 0.0) return;
    for (const test_cost& c : r.tests) {
        // A missing reading becomes -1e9, so one reading is enough to judge by and a test with
        // neither can never reach the limit.
        double hottest = std::max(c.temp_before_c.value_or(-1e9), c.temp_after_c.value_or(-1e9));
        if (hottest < limit) continue;
        std::string device = p.temperature.device.empty() ? "the device" : p.temperature.device;
        add(out, "thermal",
            device + " reached " + number("%.1f", hottest) + " °C around " +
                TEST_CATALOGUE[c.test].label + " (pass " + std::to_string(c.pass + 1) +
                "), at or past its warning threshold of " + number("%.1f", limit) +
                " °C: a device that hot may slow itself down to cool.");
        return;
    }
}

}  // namespace

// Reads the passes from their stored texts. One that cannot be read, carries an error or did not
// finish this test adds nothing, so the list may be shorter than the passes and an index in it is
// not a pass number.
std::vector<double> pass_mbps(const run_record& record, int test) {
    std::vector<double> out;
    for (const std::string& text : record.passes) {
        result_report report;
        if (!result_report_read(text.c_str(), report) || !report.error.empty()) continue;
        const test_figures* f = result_figures(report, test);
        if (f != nullptr && f->done) out.push_back(f->mbps);
    }
    return out;
}

// Gathers what the rules need from the machine as it is at the time of the call, so it belongs on
// the machine that ran the test and close to the run. The rules receive the result as an argument.
warning_probes warning_probes_read(const run_record& record) {
    warning_probes p;
    p.wine_version = wine_version();
    p.temperature = volume_temperature_read(record.volume);
    p.loops = loop_backings_read(record.volume);
    return p;
}

// The order of the calls is the order of the warnings that the header promises, so a new rule
// needs its place in both. No rule looks at what an earlier one added: several can speak about the
// same test, and an empty list means that none applied.
std::vector<run_warning> run_warnings_detect(const run_record& record,
                                             const warning_probes& probes) {
    std::vector<run_warning> out;
    memory_fs(record, probes, out);
    buffered_loop(probes, out);
    emulated_windows(probes, out);
    volatile_write_cache(record, out);
    compressing_fs(record, probes, out);
    beyond_interface(record, out);
    device_busy(record, out);
    counters_disagree(record, out);
    unstable_passes(record, out);
    first_pass_drift(record, out);
    thermal(record, probes, out);
    return out;
}
