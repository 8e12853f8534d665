// CPU time from getrusage and temperatures from the devices' hwmon sensors.
#include "host_probes.h"

#include <sys/resource.h>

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
