// The metrics text: families in a fixed order, each with its help and type, label values escaped
// whoever wrote the record, and a textfile merged from the one it replaces.
#include "openmetrics.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "device_probe.h"
#include "text.h"

namespace {

struct metric_family {
    const char* name;
    const char* help;
    bool figures;          // of the last good run, kept while later runs fail
    const char* extra[2];  // the labels that follow the run's own
};

constexpr metric_family FAMILIES[] = {
    {"kvdiskbench_last_run_timestamp_seconds",
     "When the last run started, in seconds since 1970",
     false,
     {}},
    {"kvdiskbench_last_run_duration_seconds", "How long the last run took", false, {}},
    {"kvdiskbench_last_run_success",
     "1 when the last run finished and measured every chosen test, else 0",
     false,
     {}},
    {"kvdiskbench_last_run_outcome",
     "1 for how the last run ended (done, cancelled, failed, refused), 0 for the others",
     false,
     {"outcome"}},
    {"kvdiskbench_warning",
     "1 for each reason why the last run's figures may not measure what they seem to",
     false,
     {"code"}},
    {"kvdiskbench_last_success_timestamp_seconds",
     "When the last good run started, in seconds since 1970",
     true,
     {}},
    {"kvdiskbench_throughput_bytes_per_second",
     "Throughput of the last good run, the best of its passes",
     true,
     {"test", "direction"}},
    {"kvdiskbench_operations_per_second",
     "Requests per second of the last good run, in its pass with the best throughput",
     true,
     {"test", "direction"}},
    {"kvdiskbench_mean_latency_seconds",
     "Mean latency of a request in the last good run, in its pass with the best throughput",
     true,
     {"test", "direction"}},
};

// Whose and where, first in every series.
constexpr const char* RUN_LABELS[] = {"host", "directory", "device", "fstype"};

// The first three are compared with the text of run_outcome_name, so the spellings must agree, or
// every outcome series reads 0. "refused" comes from the caller's flag instead of the record.
constexpr const char* OUTCOMES[] = {"done", "cancelled", "failed", "refused"};

using label_list = std::vector<std::pair<std::string, std::string>>;

struct sample {
    int family = 0;  // index into FAMILIES
    label_list labels;
    // Kept as text, so a series carried over from an older file is written back digit for digit.
    std::string value;
};

int family_index(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(FAMILIES)); ++i)
        if (name == FAMILIES[i].name) return i;
    return -1;
}

// A label value as the format quotes it. Control characters and bytes that are not UTF-8 become
// \xHH text first, so that a name from another host cannot reach a terminal or break a parser.
std::string label_value(const std::string& text) {
    std::string out;
    for (char c : terminal_text(text)) {
        // Escaping comes after terminal_text, so the backslash of a \xHH is itself doubled in the
        // file; parse_sample takes that doubling off again.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string sample_line(const sample& s) {
    std::string out = FAMILIES[s.family].name;
    if (!s.labels.empty()) {
        out += '{';
        for (size_t i = 0; i < s.labels.size(); ++i)
            out += (i == 0 ? "" : ",") + s.labels[i].first + "=\"" +
                   label_value(s.labels[i].second) + "\"";
        out += '}';
    }
    return out + " " + s.value + "\n";
}

// The series without its value: what must be unique in a file.
std::string series_name(const sample& s) {
    std::string line = sample_line(s);
    // Searched from the end because label values may hold spaces, while a value holds none:
    // parse_sample cuts it at the first one.
    return line.substr(0, line.rfind(' '));
}

std::string label_of(const sample& s, std::string_view name) {
    for (const auto& [key, value] : s.labels)
        if (key == name) return value;
    return std::string();
}

// The host label and directory that a series belongs to, as its text shows them.
std::pair<std::string, std::string> series_owner(const sample& s) {
    // The run's labels are raw and a file's have already been through terminal_text, so both sides
    // take the same conversion before they are compared.
    return {terminal_text(label_of(s, "host")), terminal_text(label_of(s, "directory"))};
}

// The labels that a series of the family carries, in the order this program writes them.
std::vector<std::string_view> labels_of(const metric_family& f) {
    std::vector<std::string_view> out(std::begin(RUN_LABELS), std::end(RUN_LABELS));
    for (const char* extra : f.extra)
        if (extra != nullptr) out.emplace_back(extra);
    return out;
}

// A value as this program writes it: a finite number as %.12g gives it, or the format's own
// spellings of the infinities and of NaN (never "inf" or "nan", which the format does not know).
bool value_valid(std::string_view value) {
    if (value == "+Inf" || value == "-Inf" || value == "NaN") return true;
    if (value.empty() || !((value[0] >= '0' && value[0] <= '9') || value[0] == '-')) return false;
    double number = 0.0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    return ec == std::errc() && end == value.data() + value.size() && std::isfinite(number);
}

// One series line of a file that this program wrote, as it would write it again; false for
// anything else, so that no line kept from the old file can make the new one unreadable: another
// family, labels other than the family's or in another order (a name twice, a ':' in a name), an
// escape that the format does not have, a value that is not text this program writes (a control
// character, bytes that are not UTF-8), a number in another spelling, a timestamp or more after it.
bool parse_sample(std::string_view line, sample& out) {
    size_t at = line.find_first_of("{ ");
    if (at == std::string_view::npos) return false;
    int family = family_index(line.substr(0, at));
    if (family < 0 || line[at] != '{') return false;
    out = sample{family, {}, {}};
    ++at;
    for (std::string_view key : labels_of(FAMILIES[family])) {
        if (!out.labels.empty()) {
            if (at >= line.size() || line[at] != ',') return false;
            ++at;
        }
        if (line.substr(at, key.size()) != key || line.substr(at + key.size(), 2) != "=\"")
            return false;
        at += key.size() + 2;
        std::string value;
        for (; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                value += line[at];
                continue;
            }
            char next = at + 1 < line.size() ? line[++at] : '\0';
            if (next != '\\' && next != '"') return false;  // \n never: a newline is not written
            value += next;
        }
        if (at >= line.size() || terminal_text(value) != value) return false;
        ++at;
        out.labels.emplace_back(key, std::move(value));
    }
    if (line.substr(at, 2) != "} ") return false;
    std::string_view value = line.substr(at + 2);
    if (!value_valid(value)) return false;
    out.value = value;
    return true;
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ"; false for any other text.
bool utc_seconds(const std::string& text, double& out) {
    // Each d stands for a digit and the rest must match exactly, so the atoi calls below only ever
    // see digits.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i])
            return false;
    auto field = [&text](size_t at, size_t n) { return std::atoi(text.substr(at, n).c_str()); };
    int y = field(0, 4), m = field(5, 2), d = field(8, 2);
    // Days from the civil date, counted from March so that the leap day comes last.
    y -= m <= 2;
    // Years are grouped into eras of 400, each 146097 days long. Subtracting 399 makes negative
    // years round down: January of year 0 counts as year -1 and falls in era -1, as its year 399.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Day of a year that starts on 1 March: April is month 1 and gives (153 + 2) / 5 = 31, the
    // length of March.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1970-01-01. That date counts as year 1969, so era is 4, yoe 369, doy
    // 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    out =
        static_cast<double>(days * 86400 + field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2));
    return true;
}

std::string value_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    return number("%.12g", value);
}

// What every series of the run carries: whose and where.
label_list run_labels(const run_record& record) {
    const volume_info& v = record.volume;
    std::string device = !v.devices.empty() ? v.devices.front().name : v.mount_source;
    return {{RUN_LABELS[0], record.label.empty() ? record.host.name : record.label},
            {RUN_LABELS[1], v.dir_resolved.empty() ? record.settings.dir : v.dir_resolved},
            {RUN_LABELS[2], device},
            {RUN_LABELS[3], v.fs_type}};
}

label_list with(label_list labels,
                std::initializer_list<std::pair<const char*, std::string>> more) {
    for (const auto& [key, value] : more) labels.emplace_back(key, value);
    return labels;
}

void add_status(const run_record& record, const label_list& labels, bool refused,
                std::vector<sample>& out) {
    double started = 0.0;
    // A start time that cannot be read leaves the series out, as a 0 would pass for 1970.
    if (utc_seconds(record.started_utc, started))
        out.push_back(
            {family_index("kvdiskbench_last_run_timestamp_seconds"), labels, value_text(started)});
    out.push_back({family_index("kvdiskbench_last_run_duration_seconds"), labels,
                   value_text(record.elapsed_s)});
    bool good = !refused && metrics_run_succeeded(record);
    out.push_back({family_index("kvdiskbench_last_run_success"), labels, good ? "1" : "0"});
    std::string ended = refused ? "refused" : run_outcome_name(record.outcome);
    // All outcomes are written each time, so a change shows as one series falling to 0 and another
    // rising to 1.
    for (const char* outcome : OUTCOMES)
        out.push_back({family_index("kvdiskbench_last_run_outcome"),
                       with(labels, {{"outcome", outcome}}), ended == outcome ? "1" : "0"});
    // Several warnings may share a code, and each would give the same series; only the first is
    // written.
    std::set<std::string> codes;
    for (const run_warning& w : record.warnings)
        if (codes.insert(w.code).second)
            out.push_back(
                {family_index("kvdiskbench_warning"), with(labels, {{"code", w.code}}), "1"});
}

// Called only for a run that metrics_run_succeeded accepts, so each summary holds measured
// figures. Each s.test must be a valid catalogue index, as it is used unchecked.
void add_figures(const run_record& record, std::vector<sample>& out) {
    label_list labels = run_labels(record);
    double started = 0.0;
    if (utc_seconds(record.started_utc, started))
        out.push_back({family_index("kvdiskbench_last_success_timestamp_seconds"), labels,
                       value_text(started)});
    for (const test_summary& s : record.summary) {
        const test_entry& t = TEST_CATALOGUE[s.test];
        label_list of_test =
            with(labels, {{"test", t.pair_key}, {"direction", t.read ? "read" : "write"}});
        // Megabytes are decimal: 3500.5 MB/s becomes 3500500000 bytes per second.
        out.push_back({family_index("kvdiskbench_throughput_bytes_per_second"), of_test,
                       value_text(s.mbps.best * 1e6)});
        out.push_back(
            {family_index("kvdiskbench_operations_per_second"), of_test, value_text(s.iops.best)});
        // Microseconds become seconds: 85 gives 8.5e-05.
        out.push_back({family_index("kvdiskbench_mean_latency_seconds"), of_test,
                       value_text(s.lat_us.best / 1e6)});
    }
}

std::string render_samples(const std::vector<sample>& samples) {
    std::string out;
    // Samples arrive in mixed order, but the format wants each family's series together under its
    // header, hence one pass over them per family. A family without samples still gets its header.
    for (int f = 0; f < static_cast<int>(std::size(FAMILIES)); ++f) {
        out += std::string("# HELP ") + FAMILIES[f].name + " " + FAMILIES[f].help + "\n";
        out += std::string("# TYPE ") + FAMILIES[f].name + " gauge\n";
        for (const sample& s : samples)
            if (s.family == f) out += sample_line(s);
    }
    return out + "# EOF\n";
}

}  // namespace

bool metrics_run_succeeded(const run_record& record) {
    // An empty summary must be refused here, since the loop below would find nothing wrong with
    // it.
    if (record.outcome != run_outcome::done || record.passes.empty() || record.summary.empty())
        return false;
    // One test missed in a single pass is enough to make the run not good.
    for (const test_summary& s : record.summary)
        if (s.measured == 0 || s.missed > 0) return false;
    return true;
}

std::string render_openmetrics(const run_record& record) {
    // With no existing text there is nothing to fall back on, so a failed run gives its status
    // series alone.
    return openmetrics_textfile(std::string(), record);
}

std::string openmetrics_textfile(const std::string& existing, const run_record& record,
                                 bool refused) {
    std::vector<sample> samples;
    // Held apart until the run's result is known: they are written back after a failed or refused
    // run and discarded after a good one.
    std::vector<sample> kept_figures;
    std::set<std::string> seen;
    label_list labels = run_labels(record);
    // Only the labels matter to series_owner; family 0 is a filler.
    auto owner = series_owner(sample{0, labels, {}});
    bool device_known = !refused;
    size_t start = 0;
    while (start < existing.size()) {
        size_t end = existing.find('\n', start);
        if (end == std::string::npos) end = existing.size();
        sample s;
        // A series met twice would make the file invalid: the first one stays.
        if (parse_sample(std::string_view(existing).substr(start, end - start), s) &&
            seen.insert(series_name(s)).second) {
            if (series_owner(s) != owner) {
                // Another owner's series passes through whatever its family, status included.
                samples.push_back(std::move(s));
            } else {
                if (!device_known) {
                    // A refused run never saw its device: the file still knows it.
                    labels[2].second = label_of(s, "device");
                    labels[3].second = label_of(s, "fstype");
                    device_known = true;
                }
                // This owner's old status series are dropped here, as add_status writes fresh
                // ones; keeping them would repeat series.
                if (FAMILIES[s.family].figures) kept_figures.push_back(std::move(s));
            }
        }
        start = end + 1;
    }
    // Must follow the loop, which may still fill in the device and fstype labels of a refused run.
    add_status(record, labels, refused, samples);
    if (!refused && metrics_run_succeeded(record))
        add_figures(record, samples);
    else
        samples.insert(samples.end(), kept_figures.begin(), kept_figures.end());
    return render_samples(samples);
}
