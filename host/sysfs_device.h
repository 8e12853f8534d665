// What a block device's sysfs directory says about its link and its temperature. The layout is
// the kernel's; the reading is plain files, so that a folder shaped like sysfs stands in for it.
#ifndef KVDISKBENCH_SYSFS_DEVICE_H
#define KVDISKBENCH_SYSFS_DEVICE_H

#include <filesystem>
#include <string>

// The interface a device hangs on and the most it carries.
struct device_link {
    std::string text;   // "SATA 6.0 Gbps", "PCIe 8.0 GT/s x4", "USB 5000 Mbit/s"; empty unknown
    double mbps = 0.0;  // payload MB/s after line coding; 0 unknown
};

// A device's temperature now and the threshold it states.
struct device_temperature {
    bool known = false;
    double celsius = 0.0;
    double limit_c = 0.0;  // temp*_max, else temp*_crit; 0 when it states none
    std::string sensor;    // the hwmon folder read
    std::string device;    // the block device it belongs to, when read for a volume
};

// "6.0 Gbps" (ata_link's sata_spd): 8b/10b coding leaves a tenth of the bits for each byte.
double sata_link_mbps(const std::string& sata_spd);
// current_link_speed ("8.0 GT/s PCIe") and current_link_width ("4") of a PCI function.
double pcie_link_mbps(const std::string& speed, const std::string& width);
// A USB device's speed in Mbit/s ("480", "5000").
double usb_link_mbps(const std::string& speed);

// The link of the disk whose sysfs directory is block_dir (the target of /sys/class/block/NAME):
// the SATA link of its ata port, the PCIe link of an NVMe controller, or the USB link it is on.
// Other buses (virtio, SCSI hosts, memory) give none.
device_link sysfs_device_link(const std::filesystem::path& block_dir);

// The first hwmon sensor of the disk at block_dir (drivetemp for SATA, the NVMe controller's).
device_temperature sysfs_device_temperature(const std::filesystem::path& block_dir);

// The first line of a sysfs file without its surrounding blanks; empty when unreadable.
std::string sysfs_line(const std::filesystem::path& file);

#endif
