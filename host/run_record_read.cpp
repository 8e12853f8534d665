// A run record read back from its JSON: every value of the type it has in the record, and for a
// record from elsewhere every value one that a real run writes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "json_bounded.h"
#include "run_record.h"
#include "setting_limits.h"
#include "text.h"

namespace {

using json = nlohmann::ordered_json;

// Beyond what a run writes, with wide margins: a test lasts at most 60 s, though a device that is
// slow to answer its last requests draws it out; nine passes on a 32 GiB file of a slow disk take
// days; memory runs far faster than any device.
constexpr double MOST_SECONDS_OF_A_TEST = 3600.0;
// Nearly 116 days. The CPU seconds of a single test are held to this bound too: they add up over
// threads, so they can exceed the time on the clock.
constexpr double MOST_SECONDS_OF_A_RUN = 1e7;
constexpr double MOST_MBPS = 1e7;
constexpr double MOST_IOPS = 1e10;
constexpr double MOST_LAT_US = 1e10;
constexpr int MOST_CPUS = 1 << 20;
// Colder or hotter than any device still working; a link faster than any bus.
constexpr double LEAST_CELSIUS = -100.0;
constexpr double MOST_CELSIUS = 250.0;
constexpr double MOST_LINK_MBPS = 1e7;
// A report gives its duration in milliseconds and the setting is in seconds, so the setting's
// bounds are scaled: a bound of 60 s becomes 60000 ms.
constexpr int DURATION_MS_LOW = DURATION_FIELD.low * 1000;
constexpr int DURATION_MS_HIGH = DURATION_FIELD.high * 1000;

// A value as a refusal shows it: in JSON's own escapes, so that a hostile text stays inert, and
// cut short.
std::string shown(const json& value) {
    // The replace handler puts U+FFFD where bytes are not valid UTF-8; the default one would throw
    // while a refusal is being worded. An indent of -1 keeps the value on one line.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // Lengths are in bytes: 40 are shown whole, 41 become the first 37 and three dots, which is 40
    // again.
    return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

// Reads the fields of one record and keeps the first thing wrong with them, named by its place
// ("settings.size_mb"). Ranges of a real run apply to foreign records only; a stored record's
// values need only fit their type.
struct field_reader {
    record_reading reading;
    // Empty while nothing has been refused. Loops test it to stop early, and record_from and
    // run_record_pass_check turn it into the failed status.
    std::string error;

    bool foreign() const { return reading == record_reading::foreign; }
    // A later refusal never replaces an earlier one, so reading can carry on past a bad field and
    // the message still names the first. The result is always false, which lets a caller refuse
    // and return in one statement.
    bool fail(const std::string& field, const std::string& why) {
        if (error.empty()) error = field + ": " + why;
        return false;
    }
    std::string place(const std::string& parent, const char* key) const {
        // A field at the top of the record has an empty parent and goes by its key alone:
        // "schema", but "settings.size_mb".
        return parent.empty() ? key : parent + "." + key;
    }

    // The key's value, or nullptr when it is absent or null (then missing if it is required).
    const json* find(const json& object, const char* key, const std::string& field, bool required) {
        auto it = object.find(key);
        // An explicit null counts as absent. The pointer leads into the parsed document, so it is
        // good only as long as that document lives unchanged.
        if (it != object.end() && !it->is_null()) return &*it;
        if (required) fail(field, "missing");
        return nullptr;
    }

    // The key's value when it is of the type named, else nullptr (and a refusal if present).
    const json* of_type(const json& parent, const char* key, const std::string& field,
                        bool required, json::value_t type, const char* type_name) {
        const json* value = find(parent, key, field, required);
        // The type must match exactly, for a stored record as well. An optional key may be absent,
        // but one that is present with the wrong type is still a refusal.
        if (value != nullptr && value->type() != type) {
            fail(field, shown(*value) + " is not " + type_name);
            return nullptr;
        }
        return value;
    }

    const json* object(const json& parent, const char* key, const std::string& field,
                       bool required) {
        return of_type(parent, key, field, required, json::value_t::object, "an object");
    }

    const json* array(const json& parent, const char* key, const std::string& field,
                      bool required) {
        return of_type(parent, key, field, required, json::value_t::array, "an array");
    }

    bool text_value(const json& value, const std::string& field, std::string& out) {
        if (!value.is_string()) return fail(field, shown(value) + " is not text");
        // The value is stored before the NUL check, so out may hold a text that is then refused;
        // callers must go by the error, not by out.
        out = value.get<std::string>();
        // Every text of a run comes from a C string.
        if (foreign() && out.find('\0') != std::string::npos)
            return fail(field, "holds a NUL character");
        return true;
    }

    std::string text(const json& parent, const char* key, const std::string& parent_field,
                     bool required = false) {
        // The result is empty both for an absent key and for a refused value; only error tells
        // them apart.
        std::string field = place(parent_field, key), out;
        if (const json* value = find(parent, key, field, required)) text_value(*value, field, out);
        return out;
    }

    template <typename T>
    bool whole_value(const json& value, const std::string& field, T low, T high, T& out) {
        // For a stored record the caller's range gives way to that of T, so a setting outside
        // today's limits still loads, while a number that T cannot hold is refused rather than cut
        // down.
        if (!foreign()) {
            low = std::numeric_limits<T>::min();
            high = std::numeric_limits<T>::max();
        }
        // Captures by reference, so the message shows the range in force after the step above. A
        // foreign pass of 9 in a run of five reads "samples[0] pass: 9 is not 0 to 4".
        auto refuse = [&] {
            return fail(field, shown(value) + " is not " + std::to_string(low) + " to " +
                                   std::to_string(high));
        };
        // A number written with a fraction or an exponent is parsed as floating point, so 3.0 is
        // refused here even though its value is whole.
        if (!value.is_number_integer()) return fail(field, shown(value) + " is not a whole number");
        // The parser keeps a number without a sign as unsigned, one with a minus as signed.
        if (value.is_number_unsigned()) {
            auto v = value.get<uint64_t>();
            // Compared as unsigned, so that values above INT64_MAX are judged correctly. A
            // negative low is skipped: cast to unsigned, the -1 of "rotational" would become
            // 18446744073709551615 and refuse every value. A negative high would turn huge in the
            // same way, so callers must pass a high of 0 or more.
            if (v > static_cast<uint64_t>(high) || (low > 0 && v < static_cast<uint64_t>(low)))
                return refuse();
            out = static_cast<T>(v);
            return true;
        }
        auto v = value.get<int64_t>();
        // A negative value never fits an unsigned T and is otherwise compared with low as signed.
        // A signed value of 0 or more, such as the 0 parsed from "-0", goes through the same
        // unsigned comparison as above.
        if (v < 0 ? !std::numeric_limits<T>::is_signed || v < static_cast<int64_t>(low)
                  : static_cast<uint64_t>(v) > static_cast<uint64_t>(high) ||
                        (low > 0 && static_cast<uint64_t>(v) < static_cast<uint64_t>(low)))
            return refuse();
        out = static_cast<T>(v);
        return true;
    }

    template <typename T>
    T whole(const json& parent, const char* key, const std::string& parent_field, T low, T high,
            T fallback, bool required = false) {
        std::string field = place(parent_field, key);
        // whole_value writes only a value it accepts, so the fallback stands both when the key is
        // absent and when its value is refused.
        T out = fallback;
        if (const json* value = find(parent, key, field, required))
            whole_value(*value, field, low, high, out);
        return out;
    }

    bool real_value(const json& value, const std::string& field, double low, double high,
                    double& out) {
        // Whole numbers are accepted as well, so 120 serves as well as 120.0 for a speed.
        if (!value.is_number()) return fail(field, shown(value) + " is not a number");
        double v = value.get<double>();
        // Holds for stored records too: no infinity or NaN gets into the figures, whichever way
        // the record is read.
        if (!std::isfinite(v)) return fail(field, "is not a finite number");
        if (foreign() && !(v >= low && v <= high))
            return fail(field,
                        shown(value) + " is not " + shown(json(low)) + " to " + shown(json(high)));
        out = v;
        return true;
    }

    double real(const json& parent, const char* key, const std::string& parent_field, double low,
                double high) {
        std::string field = place(parent_field, key);
        // An absent key gives 0.0 without a refusal. A caller that must have the key, or must tell
        // absence from zero, calls find first.
        double out = 0.0;
        if (const json* value = find(parent, key, field, false))
            real_value(*value, field, low, high, out);
        return out;
    }
};

// Fills a device field by field without stopping at a refusal; the reader keeps the first, and
// record_from then drops the whole record. No key is required, so an absent text stays empty and
// an absent size is 0.
block_device device_from(field_reader& in, const json& j, const std::string& field) {
    block_device d;
    d.name = in.text(j, "name", field);
    d.kind = in.text(j, "kind", field);
    d.model = in.text(j, "model", field);
    d.vendor = in.text(j, "vendor", field);
    d.serial = in.text(j, "serial", field);
    d.size_bytes = in.whole<uint64_t>(j, "size_bytes", field, 0, UINT64_MAX, 0);
    // The fallback is -1, so a record that does not say is not mistaken for one that says 0 or 1.
    d.rotational = in.whole<int>(j, "rotational", field, -1, 1, -1);
    d.logical_sector = in.whole<uint32_t>(j, "logical_sector", field, 0, UINT32_MAX, 0);
    d.physical_sector = in.whole<uint32_t>(j, "physical_sector", field, 0, UINT32_MAX, 0);
    d.scheduler = in.text(j, "scheduler", field);
    d.backing_file = in.text(j, "backing_file", field);
    d.dm_name = in.text(j, "dm_name", field);
    d.write_cache = in.text(j, "write_cache", field);
    d.link = in.text(j, "link", field);
    d.link_mbps = in.real(j, "link_mbps", field, 0.0, MOST_LINK_MBPS);
    if (const json* parents = in.array(j, "parents", field + ".parents", false)) {
        for (size_t i = 0; i < parents->size(); ++i) {
            std::string parent;
            // An entry that is not text is added as an empty one, which does no harm: the refusal
            // is already noted and the record will not be handed out.
            in.text_value((*parents)[i], field + ".parents[" + std::to_string(i) + "]", parent);
            d.parents.push_back(parent);
        }
    }
    return d;
}

// Like device_from, requires no key and leaves refusals in the reader. A device that is refused
// inside device_from does not end the list, but an entry that is not an object does.
volume_info volume_from(field_reader& in, const json& j) {
    const std::string field = "volume";
    volume_info v;
    v.dir_given = in.text(j, "dir_given", field);
    v.dir_resolved = in.text(j, "dir_resolved", field);
    v.mount_point = in.text(j, "mount_point", field);
    v.fs_type = in.text(j, "fs_type", field);
    v.mount_source = in.text(j, "mount_source", field);
    v.volume_label = in.text(j, "volume_label", field);
    v.mount_options = in.text(j, "mount_options", field);
    v.total_bytes = in.whole<uint64_t>(j, "total_bytes", field, 0, UINT64_MAX, 0);
    v.free_bytes = in.whole<uint64_t>(j, "free_bytes", field, 0, UINT64_MAX, 0);
    if (const json* devices = in.array(j, "devices", "volume.devices", false)) {
        for (size_t i = 0; i < devices->size(); ++i) {
            std::string place = "volume.devices[" + std::to_string(i) + "]";
            if (!(*devices)[i].is_object()) {
                in.fail(place, "is not an object");
                break;
            }
            v.devices.push_back(device_from(in, (*devices)[i], place));
        }
    }
    v.no_device_reason = in.text(j, "no_device_reason", field);
    return v;
}

bool uid_well_formed(const std::string& uid) {
    // Empty is allowed, because a record may have been written without a uid. Otherwise exactly 32
    // digits, and lower case only: "A" to "F" are refused.
    if (uid.empty()) return true;
    if (uid.size() != 32) return false;
    for (char c : uid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// One pass as the library reports a session that has ended: its full report, or its error report.
void pass_report_check(field_reader& in, const json& j, const std::string& field) {
    if (!j.is_object()) {
        in.fail(field, "is not a result report");
        return;
    }
    // The presence of this key alone decides which of the two reports is expected. An error report
    // needs only its state and its text; settings and results are not looked at.
    if (j.contains("error")) {
        in.whole<int>(j, "state", field, DISKBENCH_ERROR, DISKBENCH_ERROR, 0, true);
        in.text(j, "error", field, true);
        return;
    }
    // From here on each key read is required. The ranges bind foreign reports only, so a stored
    // one may hold any int as its state, size or duration.
    in.whole<int>(j, "state", field, DISKBENCH_IDLE, DISKBENCH_CANCELLED, 0, true);
    in.text(j, "version", field, true);
    in.text(j, "dir", field, true);
    in.whole<int>(j, "file_size_mb", field, SIZE_FIELD.low, SIZE_FIELD.high, 0, true);
    in.whole<int>(j, "duration_ms", field, DURATION_MS_LOW, DURATION_MS_HIGH, 0, true);
    const json* rows = in.array(j, "results", field + ".results", true);
    if (rows == nullptr) return;
    // Checked for stored reports too, because the loop below indexes rows up to PAIR_COUNT without
    // looking at the size again.
    if (rows->size() != PAIR_COUNT) {
        in.fail(field + ".results",
                "has " + std::to_string(rows->size()) + " rows, not " + std::to_string(PAIR_COUNT));
        return;
    }
    for (int r = 0; r < PAIR_COUNT; ++r) {
        const json& row = (*rows)[static_cast<size_t>(r)];
        std::string place = field + ".results[" + std::to_string(r) + "]";
        if (!row.is_object()) {
            in.fail(place, "is not an object");
            return;
        }
        // The catalogue has two entries for each row, so row r is compared with entry 2 * r: row 3
        // with entry 6. The rows must therefore come in catalogue order, not merely all be there.
        if (in.text(row, "test", place, true) != TEST_CATALOGUE[2 * r].pair)
            in.fail(place + ".test", "is not " + std::string(TEST_CATALOGUE[2 * r].pair));
        for (const char* side : {"read", "write"}) {
            // The keys are put together from the side and a suffix: "read_done", "read_mbps",
            // "read_iops", "read_lat_us", then the same for "write".
            std::string key = side;
            in.whole<int>(row, (key + "_done").c_str(), place, 0, 1, 0, true);
            for (auto [name, high] : {std::pair{"_mbps", MOST_MBPS}, std::pair{"_iops", MOST_IOPS},
                                      std::pair{"_lat_us", MOST_LAT_US}}) {
                std::string figure = key + name;
                // real takes an absent key as 0.0, so find is asked first to refuse it. The figure
                // must be present even where the done flag is 0.
                if (in.find(row, figure.c_str(), place + "." + figure, true) != nullptr)
                    in.real(row, figure.c_str(), place, 0.0, high);
            }
        }
    }
}

// A warning's code is a word that outputs use as a key (a metric's label, a CSS class): it stays
// short and plain whoever wrote the record.
bool warning_code_valid(const std::string& code) {
    // The length is checked in bytes. "memory_fs" passes; a digit, a hyphen or a capital letter
    // does not.
    if (code.empty() || code.size() > 32) return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

void warnings_from(field_reader& in, const json& list, std::vector<run_warning>& out) {
    // Ends at the first refusal, also one made before the call. The code of a warning is required
    // and checked for stored records too; its sentence may be absent.
    for (size_t i = 0; i < list.size() && in.error.empty(); ++i) {
        std::string place = "warnings[" + std::to_string(i) + "]";
        if (!list[i].is_object()) {
            in.fail(place, shown(list[i]) + " is not an object");
            return;
        }
        run_warning w;
        w.code = in.text(list[i], "code", place, true);
        w.text = in.text(list[i], "text", place);
        if (in.error.empty() && !warning_code_valid(w.code))
            in.fail(place + ".code", shown(json(w.code)) + " is not 1 to 32 of a-z and _");
        out.push_back(std::move(w));
    }
}

std::optional<double> temperature_from(field_reader& in, const json& j, const char* key,
                                       const std::string& place) {
    // Absence is settled before real is called, as real would give 0.0 for it and 0 degrees is a
    // reading that a device can have.
    if (in.find(j, key, place + "." + key, false) == nullptr) return std::nullopt;
    return in.real(j, key, place, LEAST_CELSIUS, MOST_CELSIUS);
}

// A volume is built on a few devices; a list longer than this is no run's.
constexpr size_t MOST_COUNTED_DEVICES = 64;

void device_counters_from(field_reader& in, const json& list, const std::string& field,
                          std::vector<device_counts>& out) {
    // The length is limited for foreign records only, and before the loop, so that an overlong
    // list is refused without building its entries.
    if (in.foreign() && list.size() > MOST_COUNTED_DEVICES) {
        in.fail(field, "holds more than " + std::to_string(MOST_COUNTED_DEVICES) + " devices");
        return;
    }
    for (size_t i = 0; i < list.size() && in.error.empty(); ++i) {
        std::string place = field + "[" + std::to_string(i) + "]";
        const json& d = list[i];
        if (!d.is_object()) {
            in.fail(place, shown(d) + " is not an object");
            return;
        }
        device_counts c;
        c.device = in.text(d, "device", place, true);
        // All four counters must be present in an entry. Their range is that of the type, so
        // foreign and stored records are held to the same limits here.
        c.reads = in.whole<uint64_t>(d, "reads", place, 0, UINT64_MAX, 0, true);
        c.read_bytes = in.whole<uint64_t>(d, "read_bytes", place, 0, UINT64_MAX, 0, true);
        c.writes = in.whole<uint64_t>(d, "writes", place, 0, UINT64_MAX, 0, true);
        c.write_bytes = in.whole<uint64_t>(d, "write_bytes", place, 0, UINT64_MAX, 0, true);
        out.push_back(c);
    }
}

// Each test's cost, of a pass and a test that the run had.
void tests_from(field_reader& in, const json& list, const run_settings& settings,
                std::vector<test_cost>& out) {
    // The settings must have been read before this is called: the pass and the test of each entry
    // are judged by them.
    for (size_t i = 0; i < list.size() && in.error.empty(); ++i) {
        std::string place = "tests[" + std::to_string(i) + "]";
        const json& t = list[i];
        if (!t.is_object()) {
            in.fail(place, shown(t) + " is not an object");
            return;
        }
        test_cost c;
        // Passes count from 0, so five passes allow 0 to 4. The max keeps the upper bound from
        // going below 0, which whole_value could not compare properly.
        c.pass = in.whole<int>(t, "pass", place, 0, std::max(0, settings.passes - 1), 0, true);
        std::string key = in.text(t, "test", place, true);
        // Stops before the key is looked up, since a missing or refused one comes back empty and
        // says nothing about a test.
        if (!in.error.empty()) return;
        c.test = test_from_key(key);
        // Refused in stored records as well: the test is kept as a catalogue index, and a negative
        // one names no entry.
        if (c.test < 0) {
            in.fail(place + ".test", shown(json(key)) + " is not a test");
            return;
        }
        // Only a foreign record must agree with its own mask; a stored cost of a test outside the
        // mask is kept.
        if (in.foreign() && !test_chosen(settings.test_mask, c.test)) {
            in.fail(place + ".test", shown(json(key)) + " is not one of the tests chosen");
            return;
        }
        c.cpu_user_s = in.real(t, "cpu_user_s", place, 0.0, MOST_SECONDS_OF_A_RUN);
        c.cpu_system_s = in.real(t, "cpu_system_s", place, 0.0, MOST_SECONDS_OF_A_RUN);
        c.temp_before_c = temperature_from(in, t, "temp_before_c", place);
        c.temp_after_c = temperature_from(in, t, "temp_after_c", place);
        if (const json* counters =
                in.array(t, "device_counters", place + ".device_counters", false))
            device_counters_from(in, *counters, place + ".device_counters", c.device_counters);
        out.push_back(c);
    }
}

// A foreign fingerprint must be one that its own fields give, for the settings that the record
// itself has: the history finds comparable runs by its digest alone.
void fingerprint_from(field_reader& in, const json& j, const run_settings& settings,
                      run_fingerprint& out) {
    const std::string field = "fingerprint";
    // Required of a foreign fingerprint only; a stored one may lack it.
    out.digest = in.text(j, "digest", field, in.foreign());
    out.device_model = in.text(j, "device_model", field);
    out.device_firmware = in.text(j, "device_firmware", field);
    out.device_serial = in.text(j, "device_serial_sha256", field);
    out.fs_type = in.text(j, "fs_type", field);
    out.mount_options = in.text(j, "mount_options", field);
    out.os = in.text(j, "os", field);
    out.library_version = in.text(j, "library_version", field);
    // Absent numbers become 0. In a foreign record they must then equal the record's own settings
    // below, so leaving one out does not get round the comparison.
    out.size_mib = in.whole<int>(j, "size_mb", field, SIZE_FIELD.low, SIZE_FIELD.high, 0);
    out.test_mask =
        in.whole<int>(j, "test_mask", field, TEST_MASK_FIELD.low, TEST_MASK_FIELD.high, 0);
    out.duration_s =
        in.whole<int>(j, "duration_s", field, DURATION_FIELD.low, DURATION_FIELD.high, 0);
    // A refusal so far also ends it here, because the comparisons below would run on values that
    // were never filled in.
    if (!in.foreign() || !in.error.empty()) return;
    // An empty serial is allowed. The settings are compared before the digest, since a digest can
    // match its own fields and still belong to a run with other settings.
    if (!out.device_serial.empty() && !fingerprint_hex_valid(out.device_serial))
        in.fail(field + ".device_serial_sha256",
                shown(json(out.device_serial)) + " is not 16 hexadecimal digits");
    else if (out.size_mib != settings.size_mib || out.test_mask != settings.test_mask ||
             out.duration_s != settings.duration_s)
        in.fail(field, "names other settings than the record's");
    else if (out.digest != run_fingerprint_digest(out))
        in.fail(field + ".digest", shown(json(out.digest)) + " is not the digest of its fields");
}

host_status record_from(const json& j, run_record& out, record_reading reading) {
    // The order below matters. The schema comes first, and the settings come before the passes,
    // samples, tests and fingerprint, which are judged by them. Values are gathered in r and moved
    // to out only at the end, so a refusal leaves the caller's record as it was.
    field_reader in{reading, {}};
    bool foreign = in.foreign();
    run_record r;
    r.schema = in.whole<int>(j, "schema", "", 1, INT32_MAX, 0, true);
    // Returns at once rather than reading on: without a usable schema number the other fields
    // cannot be interpreted.
    if (!in.error.empty()) return status_failed(in.error);
    // Lower numbers are accepted; only a higher one is refused, before any other field is read.
    if (r.schema > RUN_RECORD_SCHEMA) {
        return status_failed("run record schema " + std::to_string(r.schema) +
                             " is newer than this program reads (" +
                             std::to_string(RUN_RECORD_SCHEMA) + ")");
    }
    r.id = in.whole<int64_t>(j, "id", "", 0, INT64_MAX, 0);
    r.uid = in.text(j, "uid", "");
    r.label = in.text(j, "label", "");
    r.round = in.text(j, "round", "");
    // An empty round means none and is allowed. The test of in.error avoids judging a value that
    // has already been refused.
    if (foreign && in.error.empty() && !r.round.empty() && !round_id_valid(r.round))
        in.fail("round", shown(json(r.round)) + " is not 1 to 64 of A-Z a-z 0-9 . _ : -");
    r.started_utc = in.text(j, "started_utc", "", true);
    if (foreign && in.error.empty() && !utc_text_valid(r.started_utc))
        in.fail("started_utc",
                shown(json(r.started_utc)) + " is not a moment as YYYY-MM-DDTHH:MM:SSZ");
    r.elapsed_s = in.real(j, "elapsed_s", "", 0.0, MOST_SECONDS_OF_A_RUN);
    std::string outcome = in.text(j, "outcome", "");
    // An absent outcome is read as done. In a stored record an unknown name becomes failed, as
    // run_outcome_from_name gives that for names it does not know.
    r.outcome = outcome.empty() ? run_outcome::done : run_outcome_from_name(outcome);
    // Turning the outcome back into its name exposes an unknown one: "paused" becomes failed,
    // whose name "failed" differs from "paused".
    if (foreign && !outcome.empty() && outcome != run_outcome_name(r.outcome))
        in.fail("outcome", shown(json(outcome)) + " is not done, cancelled or failed");
    r.error = in.text(j, "error", "");
    r.library_version = in.text(j, "library_version", "");
    // The host object itself is required, but nothing inside it is: a name or system left out
    // stays empty and the CPU count is 0.
    if (const json* host = in.object(j, "host", "host", true)) {
        r.host.name = in.text(*host, "name", "host");
        r.host.os = in.text(*host, "os", "host");
        r.host.cpu_count = in.whole<int>(*host, "cpu_count", "host", 0, MOST_CPUS, 0);
    }
    if (const json* settings = in.object(j, "settings", "settings", true)) {
        r.settings.dir = in.text(*settings, "dir", "settings", true);
        if (foreign && in.error.empty()) {
            host_status dir = directory_text_check(r.settings.dir);
            if (!dir.ok()) in.fail("settings.dir", dir.error);
        }
        // Read before the other numbers, because the limit on passes depends on it. Here 0 is
        // allowed and means that the run went by its count of passes.
        r.settings.until_steady = in.whole<int>(*settings, UNTIL_STEADY_FIELD.key, "settings", 0,
                                                UNTIL_STEADY_FIELD.high, 0);
        // The allowed values are 0 or low to high, which one range cannot express. A positive
        // value under low is read a second time with the narrower range, just to have it refused
        // in the usual words; for a stored record this changes nothing.
        if (r.settings.until_steady > 0 && r.settings.until_steady < UNTIL_STEADY_FIELD.low)
            in.whole<int>(*settings, UNTIL_STEADY_FIELD.key, "settings", UNTIL_STEADY_FIELD.low,
                          UNTIL_STEADY_FIELD.high, 0);
        // A run until steady may take more passes than one asked for a count of them.
        for (const setting_field& field : NUMBER_FIELDS) {
            // The member pointer tells which setting a table row fills. With until_steady at 20,
            // passes may be as high as 20 whatever the field's own limit is.
            int high = field.target == &run_settings::passes && r.settings.until_steady > 0
                           ? r.settings.until_steady
                           : field.high;
            r.settings.*field.target =
                in.whole<int>(*settings, field.key, "settings", field.low, high, 0, true);
        }
    }
    if (const json* volume = in.object(j, "volume", "volume", false))
        r.volume = volume_from(in, *volume);
    if (const json* passes = in.array(j, "passes", "passes", true)) {
        // Fewer passes than asked for are fine, as in a cancelled run; more are not.
        if (foreign && in.error.empty() && passes->size() > static_cast<size_t>(r.settings.passes))
            in.fail("passes", "holds " + std::to_string(passes->size()) + " passes of the " +
                                  std::to_string(r.settings.passes) + " asked for");
        for (size_t i = 0; i < passes->size() && in.error.empty(); ++i) {
            const json& p = (*passes)[i];
            // A pass held as text is kept byte for byte. One embedded as JSON is written out again
            // on one line, its keys in the order read, since ordered_json does not sort them.
            r.passes.push_back(p.is_string() ? p.get<std::string>() : p.dump());
            if (!foreign) continue;
            std::string place = "passes[" + std::to_string(i) + "]";
            // A report embedded as JSON was read with the record, within its bound.
            if (!p.is_string()) {
                pass_report_check(in, p, place);
                continue;
            }
            json report;
            // A pass held as text was only a string to the first parse, so its own nesting has not
            // been bounded yet.
            host_status parsed = json_parse_bounded(r.passes.back(), report);
            if (parsed.ok())
                pass_report_check(in, report, place);
            else
                in.fail(place, parsed.error);
        }
    }
    if (const json* samples = in.array(j, "samples", "samples", false)) {
        for (size_t i = 0; i < samples->size() && in.error.empty(); ++i) {
            const json& s = (*samples)[i];
            std::string place = "samples[" + std::to_string(i) + "]";
            // A sample is four bare values in a fixed order, without keys, so the count must be
            // exact before they are indexed, for stored records as well.
            if (!s.is_array() || s.size() != 4) {
                in.fail(place, shown(s) + " is not [pass, test, seconds, MB/s]");
                break;
            }
            throughput_sample sample;
            // The picture finds a sample's test by its index, whoever wrote the record.
            in.whole_value(s[0], place + " pass", 0, foreign ? r.settings.passes - 1 : INT32_MAX,
                           sample.pass);
            in.whole_value(s[1], place + " test", 0, TEST_COUNT - 1, sample.test);
            // Judged only if nothing has been refused, as sample.test would otherwise still hold
            // its default and the wrong test would be blamed.
            if (foreign && in.error.empty() && !test_chosen(r.settings.test_mask, sample.test))
                in.fail(place + " test",
                        std::to_string(sample.test) + " is not one of the tests chosen");
            in.real_value(s[2], place + " seconds", 0.0, MOST_SECONDS_OF_A_TEST, sample.t_s);
            in.real_value(s[3], place + " MB/s", 0.0, MOST_MBPS, sample.mbps);
            // For a stored record the ranges above gave way to those of int, so a negative pass or
            // an index outside the catalogue is caught here.
            if (sample.pass < 0 || !test_valid(sample.test))
                in.fail(place, "names no pass and test");
            r.samples.push_back(sample);
        }
    }
    if (const json* warnings = in.array(j, "warnings", "warnings", false))
        warnings_from(in, *warnings, r.warnings);
    if (const json* tests = in.array(j, "tests", "tests", false))
        tests_from(in, *tests, r.settings, r.tests);
    if (const json* fingerprint = in.object(j, "fingerprint", "fingerprint", false))
        fingerprint_from(in, *fingerprint, r.settings, r.fingerprint);
    if (!in.error.empty()) return status_failed(in.error);
    // Applies to stored and foreign records alike.
    if (!uid_well_formed(r.uid))
        return status_failed("uid " + shown(json(r.uid)) + " is not 32 hexadecimal digits");
    // The summary follows from the passes; a stored one is checked only for its tests.
    if (const json* summary = in.array(j, "summary", "summary", false)) {
        for (size_t i = 0; i < summary->size(); ++i) {
            const json& s = (*summary)[i];
            std::string key =
                s.is_object() ? in.text(s, "test", "summary[" + std::to_string(i) + "]", true) : "";
            // The check of in.error above came before the summary was read, so a refusal made in
            // this loop needs its own.
            if (!in.error.empty()) return status_failed(in.error);
            if (test_from_key(key) < 0)
                return status_failed("unknown test " + shown(json(key)) + " in the summary");
        }
    }
    run_record_summarise(r);
    // Written before fingerprints: what the record itself says, without firmware or mount options.
    r.fingerprint = run_record_fingerprint(r);
    out = std::move(r);
    return status_ok();
}

}  // namespace

namespace {

bool leap_year(int year) {
    // 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// "YYYY-MM-DDTHH:MM:SSZ" of a moment that exists, as utc_now_text writes it.
bool utc_text_valid(const std::string& text) {
    // In this pattern "d" stands for a digit and any other character for itself.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    // stoi cannot throw here: the loop has shown that these places hold digits, and at most four
    // are taken.
    auto at = [&text](size_t from, size_t count) { return std::stoi(text.substr(from, count)); };
    int year = at(0, 4), month = at(5, 2), day = at(8, 2);
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || month < 1 || month > 12 || day < 1) return false;
    // The month is known to be 1 to 12 by now, so the index is in range. February gets its extra
    // day here: 2024-02-29 passes and 2023-02-29 does not.
    if (day > DAYS[month - 1] + (month == 2 && leap_year(year) ? 1 : 0)) return false;
    // Seconds end at 59, so a leap second written as 60 is refused.
    return at(11, 2) <= 23 && at(14, 2) <= 59 && at(17, 2) <= 59;
}

host_status run_record_from_json(const std::string& text, run_record& out, record_reading reading) {
    json j;
    host_status parsed = json_parse_bounded(text, j);
    // A text that is not JSON and a JSON value that is not an object get the same message; other
    // errors from the parser are passed on in its own words.
    if (!parsed.ok() || !j.is_object())
        return status_failed(parsed.ok() || parsed.error == "not JSON text"
                                 ? "not JSON text of a run record"
                                 : parsed.error);
    // Every value is looked at before it is taken; this only keeps a missed case from escaping.
    try {
        return record_from(j, out, reading);
    } catch (const json::exception& e) {
        return status_failed(std::string("not a run record: ") + e.what());
    }
}

host_status run_record_pass_check(const std::string& text, size_t index, record_reading reading) {
    field_reader in{reading, {}};
    std::string place = "passes[" + std::to_string(index) + "]";
    json report;
    // The library copies a directory's bytes as they are, as the host reads its reports.
    host_status parsed = json_parse_bounded(utf8_repaired(text), report);
    // The parser's message does not say which pass it concerns, so the place is added. Refusals
    // from pass_report_check already begin with it and are returned unchanged below.
    if (!parsed.ok()) return status_failed(place + ": " + parsed.error);
    try {
        pass_report_check(in, report, place);
    } catch (const json::exception& e) {
        return status_failed(place + ": not a result report: " + e.what());
    }
    return in.error.empty() ? status_ok() : status_failed(in.error);
}
