// The portable part of the probe: the text a person knows a volume by.
#include "device_probe.h"

bool memory_file_system(const std::string& fs_type) {
    // devtmpfs is a tmpfs (or a ramfs) that the kernel fills with device nodes.
    return fs_type == "tmpfs" || fs_type == "ramfs" || fs_type == "devtmpfs";
}

std::string volume_device_text(const volume_info& volume) {
    if (volume.devices.empty())
        return volume.no_device_reason.empty() ? "unknown device" : volume.no_device_reason;
    const block_device& first = volume.devices.front();
    // The device a person bought is the last one the chain reaches.
    const block_device& last = volume.devices.back();
    std::string text = first.name;
    const block_device& named = last.model.empty() ? first : last;
    if (!named.model.empty()) text += " (" + named.model + ")";
    return text;
}
