// The mounted volumes a person may pick a benchmark directory from.
#ifndef KVDISKBENCH_VOLUME_LIST_H
#define KVDISKBENCH_VOLUME_LIST_H

#include <string>
#include <vector>

// Mount points of file systems that hold files on a device (no proc, sysfs, cgroups and the
// like), each once, in mount order. One file per platform.
std::vector<std::string> volume_mount_points();

#endif
