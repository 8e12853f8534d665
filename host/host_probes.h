// What the machine says during a run about the cost and the conditions of a measurement: the
// process's CPU time, the device's temperature, and whether the Windows build runs under Wine.
#ifndef KVDISKBENCH_HOST_PROBES_H
#define KVDISKBENCH_HOST_PROBES_H

#include <string>
#include <vector>

#include "device_probe.h"
#include "sysfs_device.h"

// The CPU time this process has used so far, all its threads; false when it cannot be read.
bool process_cpu_read(double& user_s, double& system_s);

// The temperature of the first device of the volume that has a sensor, the physical device
// last in its chain first; unknown on Windows and on a volume without one.
device_temperature volume_temperature_read(const volume_info& volume);

// Wine's version when the Windows build runs under Wine, else empty.
std::string wine_version();

// A loop device under the volume and the volume that holds its file.
struct loop_backing {
    std::string loop;    // "loop1"
    std::string file;    // its backing file
    int direct_io = -1;  // 1 it reads its file unbuffered, 0 through the page cache, -1 unknown
    volume_info holder;  // the file's volume: its file system, options and devices
    int above = -1;      // the entry of the loop whose file's volume this loop is under, -1 none
};

// The device's own counters (Linux: /sys/class/block/NAME/stat; Windows: IOCTL_DISK_PERFORMANCE
// on the volume); false where they cannot be read, as under Wine.
bool device_counts_read(const std::string& device, device_counts& out);

// Every loop device under the volume, followed down to what holds its file: a loop over a file on
// another loop's volume is followed too, each loop once. None on Windows.
std::vector<loop_backing> loop_backings_read(const volume_info& volume);

#endif
