// The probe through the volume calls: root, file system, space and the device's identity.
#include "device_probe.h"

int device_probe(const std::string& dir, volume_info& out, std::string& error) {
    out = volume_info{};
    out.dir_given = dir;
    error.clear();
    out.no_device_reason = "not probed";
    return 0;
}
