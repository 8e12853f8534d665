// Links and sensors read from folders shaped like sysfs: this machine has no SATA, NVMe or USB
// disk, and no device temperature, to read them from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sysfs_device.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// The class entry of a block device: its own folder under the device that holds it, with the
// "device" link that the kernel makes, as /sys/class/block/NAME resolves.
fs::path block_entry(const fs::path& holder, const std::string& name) {
    fs::path block = holder / "block" / name;
    fs::create_directories(block);
    fs::create_directory_symlink(holder, block / "device");
    return block;
}

}  // namespace

TEST(SysfsDevice, LinksOfSataNvmeAndUsbDisksAndNoneOfVirtio) {
    TestDir root;
    fs::path pci = root.path() / "devices" / "pci0000:00";

    fs::path ata = pci / "0000:00:1f.2" / "ata3";
    put(ata / "link3" / "ata_link" / "link3" / "sata_spd", "3.0 Gbps");
    fs::path sda = block_entry(ata / "host2" / "target2:0:0" / "2:0:0:0", "sda");

    fs::path nvme_function = pci / "0000:00:1d.0" / "0000:3d:00.0";
    put(nvme_function / "current_link_speed", "8.0 GT/s PCIe");
    put(nvme_function / "current_link_width", "4");
    fs::path controller = nvme_function / "nvme" / "nvme0";
    fs::path nvme0n1 = block_entry(controller, "nvme0n1");

    fs::path usb = pci / "0000:00:14.0" / "usb2" / "2-1";
    put(usb / "speed", "5000");
    put(usb / "busnum", "2");
    fs::path sdb = block_entry(usb / "2-1:1.0" / "host6" / "target6:0:0" / "6:0:0:0", "sdb");

    // A virtual disk's PCI function says a link speed that carries no meaning for it.
    fs::path virtio_function = pci / "0000:00:02.0";
    put(virtio_function / "current_link_speed", "2.5 GT/s PCI");
    put(virtio_function / "current_link_width", "1");
    fs::path vda = block_entry(virtio_function / "virtio1", "vda");

    struct link_case {
        fs::path block;
        const char* text;
        double mbps;
    };
    for (const link_case& c :
         {link_case{sda, "SATA 3.0 Gbps", 300.0}, link_case{nvme0n1, "PCIe 8.0 GT/s x4", 3938.46},
          link_case{sdb, "USB 5000 Mbit/s", 500.0}, link_case{vda, "", 0.0}}) {
        device_link link = sysfs_device_link(c.block);
        EXPECT_EQ(link.text, c.text) << c.block;
        EXPECT_NEAR(link.mbps, c.mbps, 0.01) << c.block;
    }
}

TEST(SysfsDevice, TemperatureAndThresholdOfTheFirstSensor) {
    TestDir root;
    fs::path controller = root.path() / "nvme0";
    fs::path nvme = block_entry(controller, "nvme0n1");
    put(controller / "hwmon3" / "temp1_input", "47850");
    put(controller / "hwmon3" / "temp1_max", "81850");
    put(controller / "hwmon3" / "temp1_crit", "84850");
    // drivetemp's sensor one level down, with only a critical limit.
    fs::path disk = root.path() / "0:0:0:0";
    fs::path sda = block_entry(disk, "sda");
    put(disk / "hwmon" / "hwmon1" / "temp1_input", "38000");
    put(disk / "hwmon" / "hwmon1" / "temp1_crit", "60000");
    // A disk without a sensor.
    fs::path plain = block_entry(root.path() / "plain", "vda");

    device_temperature t = sysfs_device_temperature(nvme);
    EXPECT_TRUE(t.known);
    EXPECT_DOUBLE_EQ(t.celsius, 47.85);
    EXPECT_DOUBLE_EQ(t.limit_c, 81.85);
    device_temperature s = sysfs_device_temperature(sda);
    EXPECT_TRUE(s.known);
    EXPECT_DOUBLE_EQ(s.celsius, 38.0);
    EXPECT_DOUBLE_EQ(s.limit_c, 60.0);
    EXPECT_FALSE(sysfs_device_temperature(plain).known);
}
