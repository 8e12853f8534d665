// The firmware revision from sysfs and the mount's options from /proc/self/mountinfo.
#include <fstream>
#include <sstream>

#include "run_fingerprint.h"

namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    size_t start = line.find_first_not_of(" \t");
    size_t end = line.find_last_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

// mountinfo escapes a space in a path as \040; the mount point is compared as it is written.
std::string escaped_mount_point(const std::string& point) {
    std::string out;
    for (char c : point) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

// "rw,relatime rw,errors=remount-ro": the mount's own options, then the super block's. The last
// mount over the point is the one that a path there reaches.
std::string mount_options_of(const std::string& mount_point) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line, found;
    const std::string wanted = escaped_mount_point(mount_point);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, options, field, type, source, super;
        if (!(fields >> id >> parent >> dev >> root >> point >> options) || point != wanted)
            continue;
        while (fields >> field && field != "-") {
        }
        if (field == "-" && fields >> type >> source >> super) found = options + " " + super;
    }
    return found;
}

}  // namespace

fingerprint_extras fingerprint_extras_read(const volume_info& volume) {
    fingerprint_extras out;
    if (const block_device* d = fingerprint_device(volume)) {
        const std::string device = "/sys/class/block/" + d->name + "/device/";
        // NVMe names it firmware_rev, SCSI and ATA rev.
        out.firmware = first_line(device + "firmware_rev");
        if (out.firmware.empty()) out.firmware = first_line(device + "rev");
    }
    if (!volume.mount_point.empty()) out.mount_options = mount_options_of(volume.mount_point);
    return out;
}
