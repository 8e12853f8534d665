// CPU time from getrusage, temperatures from the devices' hwmon sensors, loops from sysfs.
#include "host_probes.h"

#include <sys/resource.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;

// Reads the CPU time of the whole process, all threads together, and looks for the first known
// temperature among a volume's devices, from the last in the list to the first.
bool process_cpu_read(double& user_s, double& system_s) {
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    auto seconds = [](const timeval& t) {
        // 2 s and 500000 us give 2.5.
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    user_s = seconds(usage.ru_utime);
    system_s = seconds(usage.ru_stime);
    return true;
}

device_temperature volume_temperature_read(const volume_info& volume) {
    for (auto d = volume.devices.rbegin(); d != volume.devices.rend(); ++d) {
        std::error_code ec;
        // Resolves the class link to the device's real directory; a device without one is skipped.
        fs::path dir = fs::canonical(fs::path("/sys/class/block") / d->name, ec);
        if (ec) continue;
        device_temperature t = sysfs_device_temperature(dir);
        t.device = d->name;
        if (t.known) return t;
    }
    return {};
}

std::string wine_version() {
    return std::string();
}

namespace {

// Deep enough for any stack a person builds; a bound all the same, as each level is a probe.
constexpr size_t LOOP_DEPTH_MAX = 8;

// The kernel marks a backing file that was removed since it was attached.
std::string attached_file(std::string file) {
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() &&
        file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
        file.resize(file.size() - deleted.size());
    return file;
}

void follow_loops(const volume_info& volume, int above, std::set<std::string>& seen,
                  std::vector<loop_backing>& out) {
    for (const block_device& d : volume.devices) {
        if (d.kind != "loop" || d.backing_file.empty() || !seen.insert(d.name).second) continue;
        if (seen.size() > LOOP_DEPTH_MAX) return;
        loop_backing b;
        b.loop = d.name;
        b.file = attached_file(d.backing_file);
        b.above = above;
        std::string dio = sysfs_line(fs::path("/sys/block") / d.name / "loop" / "dio");
        if (dio == "0" || dio == "1") b.direct_io = dio == "1" ? 1 : 0;
        bool probed = device_probe(fs::path(b.file).parent_path().string(), b.holder).ok();
        // A copy: following it grows out, which would move the element under a reference.
        volume_info holder = b.holder;
        out.push_back(std::move(b));
        if (probed) follow_loops(holder, static_cast<int>(out.size()) - 1, seen, out);
    }
}

}  // namespace

std::vector<loop_backing> loop_backings_read(const volume_info& volume) {
    std::vector<loop_backing> out;
    std::set<std::string> seen;
    follow_loops(volume, -1, seen, out);
    return out;
}

bool device_counts_read(const std::string& device, device_counts& out) {
    // Fields 1, 3, 5 and 7: reads completed, sectors read, writes completed, sectors written;
    // a sector here is always 512 bytes, whatever the device's own.
    std::ifstream in(fs::path("/sys/class/block") / device / "stat");
    uint64_t reads = 0, read_merges = 0, read_sectors = 0, read_ms = 0, writes = 0,
             write_merges = 0, write_sectors = 0;
    if (!(in >> reads >> read_merges >> read_sectors >> read_ms >> writes >> write_merges >>
          write_sectors))
        return false;
    out = device_counts{device, reads, read_sectors * 512, writes, write_sectors * 512};
    return true;
}
