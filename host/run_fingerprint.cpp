// The fingerprint's fields, its digest and how two of them differ.
#include "run_fingerprint.h"

#include <algorithm>

#include "run_record.h"
#include "sha256.h"

namespace {

// Turns what a run record and the operating system say about a run into a fingerprint, condenses
// it to a short digest, and puts the differences between two fingerprints into words.
// run_fingerprint_of copies the fields and computes the digest from them as its last step.
// run_record_fingerprint hands out the stored fingerprint and builds one only when its digest is
// empty. fingerprint_differences works from the fields themselves, not the digests, and leaves the
// mount options to a helper that compares them word by word.
constexpr size_t HEX_DIGITS = 16;

// Used for the difference lines only: the digest takes an empty field as it is, not as this word.
std::string known(const std::string& text) {
    return text.empty() ? "unknown" : text;
}

// "rw,relatime rw,compress=zstd:3": the mount's options and the super block's, each once.
std::vector<std::string> option_words(const std::string& text) {
    std::vector<std::string> out;
    // The bound is <= because a search that finds no separator sets end to the text's size, and
    // start then becomes size + 1, which ends the loop. An empty text makes one round and yields
    // an empty word, which is skipped.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find_first_of(", ", start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        if (!word.empty() && std::find(out.begin(), out.end(), word) == out.end())
            out.push_back(word);
        start = end + 1;
    }
    return out;
}

// Keeps the order of x: "rw,noatime" against "rw,relatime" gives "noatime", and the other way
// round "relatime".
std::string only_in(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    std::string out;
    for (const std::string& word : x)
        if (std::find(y.begin(), y.end(), word) == y.end()) out += (out.empty() ? "" : ",") + word;
    return out;
}

// Two long strings that share most of their words hide the one that matters: each side's own
// words on a line of its own.
void mount_option_differences(const std::string& a, const std::string& b, const std::string& a_name,
                              const std::string& b_name, std::vector<std::string>& out) {
    if (a == b) return;
    std::vector<std::string> wa = option_words(a), wb = option_words(b);
    std::string oa = only_in(wa, wb), ob = only_in(wb, wa);
    // Unknown on one side, or the same words placed otherwise: only the whole strings say it.
    if (a.empty() || b.empty() || (oa.empty() && ob.empty())) {
        oa = known(a);
        ob = known(b);
    }
    // Both lines are written even if one side has nothing of its own: "rw,noatime" against "rw"
    // gives "noatime" for the first and "only the shared ones" for the second.
    out.push_back("mount options of " + a_name + ": " + (oa.empty() ? "only the shared ones" : oa));
    out.push_back("mount options of " + b_name + ": " + (ob.empty() ? "only the shared ones" : ob));
}

}  // namespace

const block_device* fingerprint_device(const volume_info& volume) {
    // The result points into volume.devices, so it holds only while that vector is alive and
    // unchanged.
    for (const block_device& d : volume.devices)
        if (!d.model.empty() || !d.serial.empty()) return &d;
    return volume.devices.empty() ? nullptr : &volume.devices.front();
}

std::string serial_hashed(const std::string& serial) {
    // An empty serial has to stay empty: hashing it would give 16 digits that look like those of a
    // real device.
    return serial.empty() ? std::string() : sha256_hex(serial).substr(0, HEX_DIGITS);
}

std::string run_fingerprint_digest(const run_fingerprint& f) {
    // Each field on a line of its own, so that no two sets of fields make the same text.
    std::string text = "kvdiskbench-fingerprint-1\n";
    // The order of the fields and the heading line are part of what is hashed. Changing either
    // gives every run a new digest, which no longer matches one stored earlier.
    for (const std::string* field : {&f.device_model, &f.device_firmware, &f.device_serial,
                                     &f.fs_type, &f.mount_options, &f.os, &f.library_version}) {
        std::string line = *field;
        for (char& c : line)
            if (c == '\n') c = ' ';
        // The line break ends the field, which is why those inside the copied value were turned
        // into spaces first.
        text += line + '\n';
    }
    text += std::to_string(f.size_mib) + '\n' + std::to_string(f.test_mask) + '\n' +
            std::to_string(f.duration_s) + '\n';
    return sha256_hex(text).substr(0, HEX_DIGITS);
}

run_fingerprint run_fingerprint_of(const run_record& record, const fingerprint_extras& extras) {
    run_fingerprint f;
    if (const block_device* d = fingerprint_device(record.volume)) {
        // The vendor stands in when a device has a serial but no model.
        f.device_model = d->model.empty() ? d->vendor : d->model;
        f.device_serial = serial_hashed(d->serial);
    }
    f.device_firmware = extras.firmware;
    f.fs_type = record.volume.fs_type;
    f.mount_options = extras.mount_options;
    f.os = record.host.os;
    f.library_version = record.library_version;
    // The passes are left out: more passes measure the same thing more often.
    f.size_mib = record.settings.size_mib;
    f.test_mask = record.settings.test_mask;
    f.duration_s = record.settings.duration_s;
    // Has to come after every other assignment, since the digest covers the fields as they stand
    // at this moment.
    f.digest = run_fingerprint_digest(f);
    return f;
}

run_fingerprint run_record_fingerprint(const run_record& record) {
    // Without extras the firmware and mount options stay empty, so this digest differs from that
    // of a like run for which they were read.
    return record.fingerprint.digest.empty() ? run_fingerprint_of(record, fingerprint_extras{})
                                             : record.fingerprint;
}

std::vector<std::string> fingerprint_differences(const run_fingerprint& a, const run_fingerprint& b,
                                                 const std::string& a_name,
                                                 const std::string& b_name) {
    std::vector<std::string> out;
    auto differ = [&out](const char* what, const std::string& x, const std::string& y) {
        if (x != y) out.push_back(std::string(what) + " " + known(x) + " against " + known(y));
    };
    differ("device model", a.device_model, b.device_model);
    differ("device firmware", a.device_firmware, b.device_firmware);
    differ("device serial (hashed)", a.device_serial, b.device_serial);
    differ("file system", a.fs_type, b.fs_type);
    mount_option_differences(a.mount_options, b.mount_options, a_name, b_name, out);
    differ("operating system", a.os, b.os);
    differ("library version", a.library_version, b.library_version);
    differ("test file", std::to_string(a.size_mib) + " MiB", std::to_string(b.size_mib) + " MiB");
    differ("seconds per test", std::to_string(a.duration_s), std::to_string(b.duration_s));
    // The masks are numbers that would tell a reader little, so the line says only that they
    // differ.
    if (a.test_mask != b.test_mask) out.push_back("the tests chosen");
    return out;
}

bool fingerprint_hex_valid(const std::string& text) {
    // Capital A to F are refused as well, so a digest has just one accepted spelling.
    if (text.size() != HEX_DIGITS) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
