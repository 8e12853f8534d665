// What the machine says during a run about the cost and the conditions of a measurement: the
// process's CPU time, the device's temperature, and whether the Windows build runs under Wine.
#ifndef KVDISKBENCH_HOST_PROBES_H
#define KVDISKBENCH_HOST_PROBES_H

#include <string>

#include "device_probe.h"
#include "sysfs_device.h"

// The CPU time this process has used so far, all its threads; false when it cannot be read.
bool process_cpu_read(double& user_s, double& system_s);

// The temperature of the first device of the volume that has a sensor, the physical device
// last in its chain first; unknown on Windows and on a volume without one.
device_temperature volume_temperature_read(const volume_info& volume);

// Wine's version when the Windows build runs under Wine, else empty.
std::string wine_version();

#endif
