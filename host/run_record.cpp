// The run record: summary over passes and its JSON form.
#include "run_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "kelvoran/diskbench.h"
#include "library_reports.h"
#include "run_warnings.h"
#include "steady_state.h"
#include "text.h"

namespace {

using json = nlohmann::ordered_json;

// Takes its values by copy because it sorts them; the caller's vector stays in pass order, which
// run_record_summarise relies on afterwards. The best figure is not set here, as it depends on
// which pass was fastest.
figure_stats stats_of(std::vector<double> values) {
    figure_stats out;
    if (values.empty()) return out;
    std::sort(values.begin(), values.end());
    out.min = values.front();
    out.max = values.back();
    size_t n = values.size();
    // With an even count the two middle values are averaged: 100, 200, 300 and 500 give 250.
    out.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return out;
}

// The library reports two decimals; a median of two is exact in three, and anything past that
// is the noise of binary fractions.
double figure_value(double value) {
    // A median of 10.01 and 10.02 is written as 10.015, without a tail of further digits.
    return std::round(value * 1000.0) / 1000.0;
}

json stats_json(const figure_stats& s) {
    return json{{"best", figure_value(s.best)},
                {"median", figure_value(s.median)},
                {"min", figure_value(s.min)},
                {"max", figure_value(s.max)}};
}

json device_json(const block_device& d) {
    return json{{"name", d.name},
                {"kind", d.kind},
                {"model", d.model},
                {"vendor", d.vendor},
                {"serial", d.serial},
                {"size_bytes", d.size_bytes},
                {"rotational", d.rotational},
                {"logical_sector", d.logical_sector},
                {"physical_sector", d.physical_sector},
                {"scheduler", d.scheduler},
                {"backing_file", d.backing_file},
                {"dm_name", d.dm_name},
                {"parents", d.parents},
                {"write_cache", d.write_cache},
                {"link", d.link},
                {"link_mbps", figure_value(d.link_mbps)}};
}

json volume_json(const volume_info& v) {
    // Made an array explicitly, so that a volume without devices is written as [] and not as null.
    json devices = json::array();
    for (const block_device& d : v.devices) devices.push_back(device_json(d));
    return json{{"dir_given", v.dir_given},
                {"dir_resolved", v.dir_resolved},
                {"mount_point", v.mount_point},
                {"fs_type", v.fs_type},
                {"mount_source", v.mount_source},
                {"volume_label", v.volume_label},
                {"mount_options", v.mount_options},
                {"total_bytes", v.total_bytes},
                {"free_bytes", v.free_bytes},
                {"devices", devices},
                {"no_device_reason", v.no_device_reason}};
}

// A report that is valid UTF-8 JSON goes into the record as written. The library copies
// directory bytes unchanged, so a name that is not UTF-8 gets U+FFFD in their place first.
std::string embeddable_report(const std::string& text) {
    if (json::accept(text)) return text;
    std::string repaired = utf8_repaired(text);
    if (json::accept(repaired)) return repaired;
    // Text that is not JSON even after the repair is stored as one quoted JSON string, so that the
    // record around it still parses. The replace handler puts U+FFFD for bad bytes where the
    // default would throw.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The serial goes in as the fingerprint holds it, already hashed, under a key that says so. The
// key size_mb carries size_mib, as it does in the settings.
json fingerprint_json(const run_fingerprint& f) {
    return json{{"digest", f.digest},
                {"device_model", f.device_model},
                {"device_firmware", f.device_firmware},
                {"device_serial_sha256", f.device_serial},
                {"fs_type", f.fs_type},
                {"mount_options", f.mount_options},
                {"os", f.os},
                {"library_version", f.library_version},
                {"size_mb", f.size_mib},
                {"test_mask", f.test_mask},
                {"duration_s", f.duration_s}};
}

}  // namespace

const char* run_outcome_name(run_outcome outcome) {
    switch (outcome) {
        case run_outcome::done:
            return "done";
        case run_outcome::cancelled:
            return "cancelled";
        case run_outcome::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, for example one cast from a number.
    return "failed";
}

run_outcome run_outcome_from_name(const std::string& name) {
    // Failed is not tried because it is the fallback: "failed", an empty name and an unknown one
    // all end there.
    for (run_outcome outcome : {run_outcome::done, run_outcome::cancelled})
        if (name == run_outcome_name(outcome)) return outcome;
    return run_outcome::failed;
}

int run_record_passes_measured(const run_record& record) {
    // Only the last pass can end part-way, so the test measured most often counts them all.
    int measured = 0;
    // Reads the summary, not the passes, so run_record_summarise must have run since the last pass
    // was added; an empty summary gives 0.
    for (const test_summary& s : record.summary) measured = std::max(measured, s.measured);
    return measured;
}

// Builds the summary anew from the texts of all passes, so it can be called again whenever a pass
// is added.
void run_record_summarise(run_record& record) {
    record.summary.clear();
    std::vector<result_report> reports;
    for (const std::string& text : record.passes) {
        // A pass that cannot be read or that reports an error is left out altogether: it counts
        // neither as measured nor as missed.
        result_report report;
        if (result_report_read(text.c_str(), report) && report.error.empty())
            reports.push_back(report);
    }
    for (int test = 0; test < TEST_COUNT; ++test) {
        // Tests that were not chosen get no entry. A chosen one without any figures still gets its
        // entry, with measured at 0.
        if (!test_chosen(record.settings.test_mask, test)) continue;
        std::vector<double> mbps, iops, lat;
        int missed = 0;
        for (const result_report& report : reports) {
            const test_figures* f = result_figures(report, test);
            // Only a pass that ran to its end can miss a test. In a pass that stopped early, a
            // test without figures may simply not have been reached.
            if (f != nullptr && !f->done && report.state == DISKBENCH_DONE) ++missed;
            if (f == nullptr || !f->done) continue;
            // The three vectors grow together, so one index means the same pass in each of them;
            // the choice of the fastest pass below depends on that.
            mbps.push_back(f->mbps);
            iops.push_back(f->iops);
            lat.push_back(f->lat_us);
        }
        test_summary s;
        s.test = test;
        s.measured = static_cast<int>(mbps.size());
        s.missed = missed;
        s.mbps = stats_of(mbps);
        s.iops = stats_of(iops);
        s.lat_us = stats_of(lat);
        // IOPS and latency are those of the pass with the best MB/s: one measurement, not the best
        // of each figure from different passes.
        if (!mbps.empty()) {
            // Of equal passes the first one wins. With 500, 520 and 510 MB/s and 10, 12 and 13
            // IOPS, the best IOPS is 12, from the second pass, although the maximum is 13.
            size_t fastest =
                static_cast<size_t>(std::max_element(mbps.begin(), mbps.end()) - mbps.begin());
            // Has to follow the stats_of calls, which assign the whole structure and would
            // overwrite best.
            s.mbps.best = mbps[fastest];
            s.iops.best = iops[fastest];
            s.lat_us.best = lat[fastest];
        }
        if (record.settings.until_steady > 0) {
            s.steady_after = steady_after(mbps);
            // The size is checked first because mbps.end() - STEADY_WINDOW would lie before the
            // start of a shorter vector. Only the latest passes decide, in the order they ran.
            s.steady = mbps.size() >= STEADY_WINDOW &&
                       steady_window(std::vector<double>(mbps.end() - STEADY_WINDOW, mbps.end()));
        }
        record.summary.push_back(s);
    }
}

// The pointer leads into record.summary and is void once run_record_summarise rebuilds it. It is
// nullptr for a test that was not chosen or when there is no summary yet.
const test_summary* run_record_test(const run_record& record, int test) {
    for (const test_summary& s : record.summary)
        if (s.test == test) return &s;
    return nullptr;
}

std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    // The two platform calls below take their arguments in opposite order. Both fill this local
    // structure instead of the shared one that std::gmtime returns.
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    // Fixed width with the largest unit first, so that sorting these texts sorts the moments, for
    // example 2024-03-09T07:05:00Z. That is 20 characters and the terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace {

// Leading zeros are kept, so two of these joined make 32 digits whatever the values; the buffer
// holds 16 digits and the terminator.
std::string hex64(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// FNV-1a: stable across builds and platforms, which std::hash is not.
uint64_t fnv1a(const std::string& text, uint64_t hash) {
    // The bytes are read as unsigned because plain char is signed on some platforms, where a byte
    // above 0x7F would be widened with ones and change the hash.
    for (unsigned char c : text) {
        hash ^= c;
        // The product wraps modulo 2^64, which is well defined for unsigned numbers and part of
        // the algorithm.
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace

std::string run_record_new_uid() {
    std::random_device source;
    // One draw gives 32 bits: the first is widened before it is shifted into the upper half, and
    // the second fills the lower half.
    uint64_t high = (static_cast<uint64_t>(source()) << 32) ^ source();
    uint64_t low = (static_cast<uint64_t>(source()) << 32) ^ source();
    return hex64(high) + hex64(low);
}

// Gives the same uid for the same content each time, unlike run_record_new_uid. Adding a pass or
// changing one of the fields below gives another uid.
std::string run_record_content_uid(const run_record& record) {
    // Fields that a copy keeps unchanged; the passes are the measurement itself.
    std::string text =
        record.started_utc + '\n' + record.host.name + '\n' + record.settings.dir + '\n';
    // Each pass is hashed in the form that the record's JSON carries. A text that has already been
    // through embeddable_report comes out of it unchanged, so it hashes alike before and after.
    for (const std::string& pass : record.passes) text += embeddable_report(pass) + '\n';
    // The same text is hashed from two different start values to fill 32 digits, the length that a
    // random uid has.
    return hex64(fnv1a(text, 0xCBF29CE484222325ULL)) + hex64(fnv1a(text, 0x84222325CBF29CE4ULL));
}

bool round_id_valid(const std::string& text) {
    // An id has 1 to 64 characters.
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        // The ranges are spelled out so that the locale has no say. Spaces, slashes, quotes and
        // control characters are all refused.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == ':' || c == '-';
        if (!plain) return false;
    }
    return true;
}

bool run_record_measures_memory(const run_record& record) {
    return memory_file_system(record.volume.fs_type);
}

// The order of the steps matters: the warnings and the fingerprint are worked out from the record,
// so host, settings and volume have to be in place before them.
run_record run_record_new(const run_settings& settings) {
    run_record record;
    record.uid = run_record_new_uid();
    record.started_utc = utc_now_text();
    record.library_version = diskbench_version();
    record.host = host_info_read();
    record.settings = settings;
    // A directory that went away since it was checked still leaves the record saying why.
    host_status probed = device_probe(settings.dir, record.volume);
    // A failed probe does not stop the run's record from being made; its error is kept where the
    // reason for a missing device goes.
    if (!probed.ok()) record.volume.no_device_reason = probed.error;
    record.warnings = run_warnings_detect(record, warning_probes_read(record));
    record.fingerprint = run_fingerprint_of(record, fingerprint_extras_read(record.volume));
    return record;
}

// A negative indent gives the whole record on one line. The summary is written as it stands and
// not recomputed, so run_record_summarise has to come first.
std::string run_record_to_json(const run_record& record, int indent) {
    json summary = json::array();
    for (const test_summary& s : record.summary) {
        // The test number indexes the catalogue directly, so it must be one of the catalogue's
        // own.
        json entry{{"test", TEST_CATALOGUE[s.test].key},
                   {"label", TEST_CATALOGUE[s.test].label},
                   {"measured", s.measured},
                   {"mbps", stats_json(s.mbps)},
                   {"iops", stats_json(s.iops)},
                   {"lat_us", stats_json(s.lat_us)}};
        // The two keys appear only for a run that was to go on until steady, so that their absence
        // is not mistaken for "not steady".
        if (record.settings.until_steady > 0) {
            entry["steady"] = s.steady;
            entry["steady_after"] = s.steady_after;
        }
        summary.push_back(entry);
    }
    json warnings = json::array();
    for (const run_warning& w : record.warnings)
        warnings.push_back(json{{"code", w.code}, {"text", w.text}});
    json tests = json::array();
    // A missing reading becomes null, which keeps it apart from a real 0 degrees; others are
    // rounded to a tenth, 41.27 to 41.3.
    auto temperature = [](const std::optional<double>& t) {
        return t ? json(std::round(*t * 10.0) / 10.0) : json(nullptr);
    };
    for (const test_cost& c : record.tests) {
        json entry{{"pass", c.pass},
                   {"test", TEST_CATALOGUE[c.test].key},
                   {"cpu_user_s", figure_value(c.cpu_user_s)},
                   {"cpu_system_s", figure_value(c.cpu_system_s)},
                   {"temp_before_c", temperature(c.temp_before_c)},
                   {"temp_after_c", temperature(c.temp_after_c)}};
        // The key is left out when nothing was counted, rather than written as an empty list.
        if (!c.device_counters.empty()) {
            json counters = json::array();
            for (const device_counts& d : c.device_counters)
                counters.push_back(json{{"device", d.device},
                                        {"reads", d.reads},
                                        {"read_bytes", d.read_bytes},
                                        {"writes", d.writes},
                                        {"write_bytes", d.write_bytes}});
            entry["device_counters"] = counters;
        }
        tests.push_back(entry);
    }
    // The keys are written in the order given here, since ordered_json keeps the order of
    // insertion.
    json j = {
        {"schema", record.schema},
        {"id", record.id},
        {"uid", record.uid},
        {"label", record.label},
        {"round", record.round},
        {"started_utc", record.started_utc},
        {"elapsed_s", std::round(record.elapsed_s * 1000.0) / 1000.0},
        {"outcome", run_outcome_name(record.outcome)},
        {"error", record.error},
        {"library_version", record.library_version},
        {"host",
         {{"name", record.host.name},
          {"os", record.host.os},
          {"cpu_count", record.host.cpu_count}}},
        {"settings",
         {{"dir", record.settings.dir},
          {"size_mb", record.settings.size_mib},
          {"test_mask", record.settings.test_mask},
          {"duration_s", record.settings.duration_s},
          {"passes", record.settings.passes}}},
        {"volume", volume_json(record.volume)},
        {"summary", summary},
        {"warnings", warnings},
        {"tests", tests},
        {"fingerprint", fingerprint_json(run_record_fingerprint(record))},
    };
    if (record.settings.until_steady > 0)
        j["settings"]["until_steady"] = record.settings.until_steady;
    // Samples, one short array each, and the library's texts as they were written follow the rest,
    // one item a line, so that the text stays readable.
    std::vector<std::string> samples;
    for (const throughput_sample& s : record.samples) {
        // The order within the array is its only key: pass, test, seconds, MB/s. The test is a
        // number here, not the catalogue's key as in the summary.
        samples.push_back(
            json::array({s.pass, s.test, std::round(s.t_s * 1000.0) / 1000.0, s.mbps}).dump());
    }
    std::vector<std::string> passes;
    for (const std::string& text : record.passes) passes.push_back(embeddable_report(text));
    std::string text = j.dump(indent, ' ', false, json::error_handler_t::replace);
    // The object is opened up again so that two more keys can be added as text. It already has
    // members, so the comma before each new key is valid JSON.
    text.pop_back();  // the closing brace
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // With an indent of 2, a key starts after a line break and two spaces and an item after a line
    // break and four; a negative indent leaves both empty.
    std::string pad = indent < 0 ? "" : "\n" + std::string(static_cast<size_t>(indent), ' ');
    std::string item_pad = indent < 0 ? "" : pad + std::string(static_cast<size_t>(indent), ' ');
    // The items go in as raw text, so each must be valid JSON by itself: the samples come from
    // dump and the passes from embeddable_report.
    for (const auto& [key, items] :
         {std::pair{"samples", &samples}, std::pair{"passes", &passes}}) {
        text += "," + pad + "\"" + key + "\":" + (indent < 0 ? "" : " ") + "[";
        for (size_t i = 0; i < items->size(); ++i)
            text += (i == 0 ? "" : ",") + item_pad + (*items)[i];
        // An empty list closes on the same line, as [].
        text += (items->empty() ? "" : pad) + "]";
    }
    // Puts back the brace that was cut off above, on its own line when the text is indented.
    return text + (indent < 0 ? "}" : "\n}");
}
