// Drive letters that are ready and hold a file system (no empty card readers or disc drives).
#include "device_probe.h"
#include "volume_list.h"

std::vector<std::string> volume_mount_points() {
    std::vector<std::string> out;
    for (const volume_info& volume : mounted_volumes()) out.push_back(volume.mount_point);
    return out;
}
