// What a run's figures depend on besides the device's speed: the device, its file system and
// mount, the operating system, the library and the settings. Two runs compare only when these
// agree; the digest lets the history find such runs without reading their records.
#ifndef KVDISKBENCH_RUN_FINGERPRINT_H
#define KVDISKBENCH_RUN_FINGERPRINT_H

#include <string>
#include <vector>

#include "device_probe.h"

struct run_record;

struct run_fingerprint {
    std::string digest;  // 16 hex digits over the fields below; empty when not computed
    std::string device_model;
    std::string device_firmware;
    std::string device_serial;  // 16 hex digits of the serial's SHA-256, empty when none is read
    std::string fs_type;
    std::string mount_options;  // Linux: the mount's and the super block's, as mountinfo has them
    std::string os;             // with the kernel's release or the Windows build
    std::string library_version;
    int size_mib = 0;
    int test_mask = 0;
    int duration_s = 0;
};

// What the operating system says beyond the volume's probe, read at the start of a run.
struct fingerprint_extras {
    std::string firmware;
    std::string mount_options;
};

// Platform layer: the firmware revision of the device that identifies the volume and the mount
// options of its mount point; empty where the system does not say.
fingerprint_extras fingerprint_extras_read(const volume_info& volume);

// The device a person would name for the volume: the first that has a model or a serial (a
// partition's disk), else the first one; nullptr when there is none.
const block_device* fingerprint_device(const volume_info& volume);

// The fingerprint of a record from its own fields and the extras, with its digest.
run_fingerprint run_fingerprint_of(const run_record& record, const fingerprint_extras& extras);

// The record's fingerprint, or for one that has none yet the one its own fields give.
run_fingerprint run_record_fingerprint(const run_record& record);

// The digest of the fields as they are.
std::string run_fingerprint_digest(const run_fingerprint& fingerprint);

// A serial as the fingerprint keeps it: 16 hex digits of its SHA-256, empty for none.
std::string serial_hashed(const std::string& serial);

// One line per field that differs ("device firmware FW1 against FW2"), in field order; the mount
// options as two lines, the options of each side that the other lacks ("mount options of A:
// noatime"). Empty when the two agree.
std::vector<std::string> fingerprint_differences(const run_fingerprint& a, const run_fingerprint& b,
                                                 const std::string& a_name = "A",
                                                 const std::string& b_name = "B");

// Whether text is 16 lower-case hexadecimal digits, as digests and hashed serials are.
bool fingerprint_hex_valid(const std::string& text);

#endif
