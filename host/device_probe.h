// What a benchmark directory lives on: its mount, file system, block devices and space.
#ifndef KVDISKBENCH_DEVICE_PROBE_H
#define KVDISKBENCH_DEVICE_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host_status.h"

// One block device. Unknown texts stay empty and unknown numbers stay 0 (rotational -1).
struct block_device {
    std::string name;  // kernel name ("sda2", "dm-0") or, on Windows, the volume's device path
    std::string kind;  // "disk", "partition", "dm", "md", "loop", "zram" or "volume"
    std::string model;
    std::string vendor;
    std::string serial;
    uint64_t size_bytes = 0;
    int rotational = -1;  // 1 spinning, 0 not, -1 unknown
    uint32_t logical_sector = 0;
    uint32_t physical_sector = 0;
    std::string scheduler;             // the active I/O scheduler, "none" when there is none
    std::string backing_file;          // a loop device's file
    std::string dm_name;               // a device-mapper device's name ("vg-lv")
    std::vector<std::string> parents;  // names of the devices it is built on, in this list
    std::string write_cache;           // "write back" (volatile), "write through"; empty unknown
    std::string link;        // the interface it hangs on: "SATA 6.0 Gbps", "PCIe 8.0 GT/s x4"
    double link_mbps = 0.0;  // the most that link carries, 0 unknown
};

// What a device itself completed since it started counting: requests and bytes each way.
struct device_counts {
    std::string device;  // the kernel's name ("vda"); on Windows the volume's device path
    uint64_t reads = 0;
    uint64_t read_bytes = 0;
    uint64_t writes = 0;
    uint64_t write_bytes = 0;
};

struct volume_info {
    std::string dir_given;
    std::string dir_resolved;  // absolute, symbolic links resolved
    std::string mount_point;   // Windows: the volume's root path
    std::string fs_type;
    std::string mount_source;   // Windows: the volume's GUID path
    std::string volume_label;   // Windows only
    std::string mount_options;  // the file system's own, as mounted ("rw,compress=zstd:3")
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;  // available to this user
    // The device behind the mount first, then every device it is built on (each once).
    std::vector<block_device> devices;
    // Why there is no block device ("tmpfs", "network file system", ...), empty when there is one.
    std::string no_device_reason;
};

// Fills out for dir; fails when dir cannot be resolved (then only dir_given is set). A mount
// without a readable device is not a failure: devices stays empty and no_device_reason explains.
host_status device_probe(const std::string& dir, volume_info& out);

// Every mounted volume a benchmark could use, each probed at its mount point, each once, in mount
// order: kernel-internal file systems (proc, sysfs, cgroup, ...), read-only images and the
// system's own mounts under /proc, /sys, /dev and /run (but /dev/shm) are left out; memory file
// systems stay. On Windows, every drive letter that is ready.
std::vector<volume_info> mounted_volumes();

// The name a person knows the volume by: the first device's model or name, else the reason.
std::string volume_device_text(const volume_info& volume);

// Whether a file system of this type keeps its files in memory (tmpfs, ramfs, devtmpfs): what is
// measured there is memory, not a device.
bool memory_file_system(const std::string& fs_type);

#endif
