// Links and sensors found by walking up from a block device to the bus it hangs on.
#include "sysfs_device.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Parses the number a text begins with and ignores what follows, so "8.0 GT/s PCIe" gives 8. No
// number, zero, a negative value and NaN all come back as 0, which callers take as unknown; the
// negated comparison is what catches NaN.
double leading_number(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    return end == start || !(value > 0.0) ? 0.0 : value;
}

// Sorted, so that the first sensor or link is the same on every read.
std::vector<fs::path> entries_named(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception, so callers may probe paths that need not exist.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) out.push_back(entry.path());
    }
    // Paths compare as text, so hwmon10 sorts before hwmon2.
    std::sort(out.begin(), out.end());
    return out;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "ata3" and not "ata_port".
bool ata_port_name(const std::string& name) {
    // The length test keeps out a bare "ata", for which all_of over no characters would be true.
    return name.size() > 3 && starts_with(name, "ata") &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

device_link sata_link(const fs::path& port) {
    device_link out;
    for (const fs::path& link : entries_named(port, "link")) {
        for (const fs::path& inner : entries_named(link / "ata_link", "link")) {
            std::string speed = sysfs_line(inner / "sata_spd");
            double mbps = sata_link_mbps(speed);
            if (mbps > 0.0) return {"SATA " + speed, mbps};
        }
    }
    return out;
}

device_link pcie_link(const fs::path& function) {
    std::string speed = sysfs_line(function / "current_link_speed");
    std::string width = sysfs_line(function / "current_link_width");
    double mbps = pcie_link_mbps(speed, width);
    if (mbps <= 0.0) return {};
    // Cuts "8.0 GT/s PCIe" to "8.0 GT/s"; without that suffix find gives npos and the whole text
    // stays.
    std::string gts = speed.substr(0, speed.find(" PCIe"));
    return {"PCIe " + gts + " x" + width, mbps};
}

}  // namespace

std::string sysfs_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    size_t start = line.find_first_not_of(" \t");
    size_t end = line.find_last_not_of(" \t\r\n");
    // For a line holding just "\r", start is 0 and end is npos, so the length wraps to 0 and the
    // result is still empty.
    return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

double sata_link_mbps(const std::string& sata_spd) {
    if (sata_spd.find("Gbps") == std::string::npos) return 0.0;
    // "6.0 Gbps" becomes 6000 Mbit/s and then 600 MB/s.
    return leading_number(sata_spd) * 1000.0 / 10.0;
}

double pcie_link_mbps(const std::string& speed, const std::string& width) {
    if (speed.find("GT/s") == std::string::npos) return 0.0;
    double gts = leading_number(speed);
    double lanes = leading_number(width);
    if (gts <= 0.0 || lanes <= 0.0) return 0.0;
    // 8b/10b up to 5 GT/s, 128b/130b up to 32 GT/s, and 64 GT/s's flits carry 236 of 256 bytes.
    double coding = gts <= 5.0 ? 0.8 : gts <= 32.0 ? 128.0 / 130.0 : 236.0 / 256.0;
    // 8 GT/s over 4 lanes: 8000 * 128/130 / 8 * 4 is about 3938 MB/s.
    return gts * 1000.0 * coding / 8.0 * lanes;
}

double usb_link_mbps(const std::string& speed) {
    double mbit = leading_number(speed);
    if (mbit <= 0.0) return 0.0;
    // Up to USB 2 the bits are the payload's; 5 Gbit/s codes 8b/10b, faster ones 128b/132b.
    double coding = mbit < 5000.0 ? 1.0 : mbit < 10000.0 ? 0.8 : 128.0 / 132.0;
    // 480 gives 60 MB/s, 5000 gives 500 and 10000 about 1212.
    return mbit * coding / 8.0;
}

device_link sysfs_device_link(const fs::path& block_dir) {
    std::error_code ec;
    // Resolving the symlinks first makes parent_path climb the real device tree rather than the
    // path as it was given.
    fs::path device = fs::canonical(block_dir / "device", ec);
    if (ec) return {};
    // Limits the PCIe answer to NVMe disks; otherwise a disk behind another kind of PCI controller
    // would be given that controller's link.
    bool nvme = starts_with(block_dir.filename().string(), "nvme");
    // From the device towards the root: the first bus that says how fast it is.
    for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        std::string name = at.filename().string();
        // An ata port ends the walk even when its speed is unknown.
        if (ata_port_name(name)) return sata_link(at);
        if (nvme && fs::exists(at / "current_link_speed", ec)) return pcie_link(at);
        if (fs::exists(at / "speed", ec) && fs::exists(at / "busnum", ec)) {
            std::string speed = sysfs_line(at / "speed");
            double mbps = usb_link_mbps(speed);
            return mbps > 0.0 ? device_link{"USB " + speed + " Mbit/s", mbps} : device_link{};
        }
    }
    return {};
}

device_temperature sysfs_device_temperature(const fs::path& block_dir) {
    // The prefix also matches a plain "hwmon" folder, which is dropped below when it has no
    // temp1_input of its own.
    std::vector<fs::path> sensors = entries_named(block_dir / "device", "hwmon");
    // drivetemp puts its sensor one level down, under device/hwmon/.
    std::vector<fs::path> nested = entries_named(block_dir / "device" / "hwmon", "hwmon");
    sensors.insert(sensors.end(), nested.begin(), nested.end());
    for (const fs::path& sensor : sensors) {
        std::string input = sysfs_line(sensor / "temp1_input");
        if (input.empty()) continue;
        device_temperature out;
        out.known = true;
        out.sensor = sensor.string();
        // The file holds thousandths of a degree, so 38000 is 38.0. Plain strtod keeps readings
        // below zero, which leading_number would turn into 0.
        out.celsius = std::strtod(input.c_str(), nullptr) / 1000.0;
        // A missing or zero maximum falls through to the critical threshold.
        for (const char* limit : {"temp1_max", "temp1_crit"}) {
            double value = leading_number(sysfs_line(sensor / limit)) / 1000.0;
            if (value > 0.0) {
                out.limit_c = value;
                break;
            }
        }
        return out;
    }
    return {};
}
