// The Windows probe on the volume of the temporary directory. Under Wine the drive calls answer
// for the Unix directory behind the drive; the storage queries answer as far as Wine implements
// them, which the test prints rather than requires.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "device_probe.h"
#include "win_text.h"

namespace {

std::string temp_dir() {
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return utf8_from_wide(std::wstring(path, length));
}

}  // namespace

TEST(DeviceProbe, VolumeOfTheTemporaryDirectory) {
    volume_info v;
    std::string dir = temp_dir();
    ASSERT_EQ(device_probe(dir, v).error, "");
    ASSERT_GE(v.dir_resolved.size(), 3u);
    EXPECT_EQ(v.dir_resolved.substr(1, 2), ":\\");
    ASSERT_FALSE(v.mount_point.empty());
    EXPECT_EQ(v.mount_point.back(), '\\');
    EXPECT_EQ(v.dir_resolved.compare(0, v.mount_point.size(), v.mount_point), 0);
    EXPECT_FALSE(v.fs_type.empty());
    EXPECT_GT(v.total_bytes, 0u);
    EXPECT_LE(v.free_bytes, v.total_bytes);
    // A relative directory resolves against the current one.
    volume_info relative;
    ASSERT_EQ(device_probe(".", relative).error, "");
    EXPECT_EQ(relative.dir_resolved.substr(1, 2), ":\\");

    std::printf("volume %s: fs %s, label '%s', source %s, %llu of %llu bytes free\n",
                v.mount_point.c_str(), v.fs_type.c_str(), v.volume_label.c_str(),
                v.mount_source.c_str(), static_cast<unsigned long long>(v.free_bytes),
                static_cast<unsigned long long>(v.total_bytes));
    for (const block_device& d : v.devices)
        std::printf(
            "device %s: vendor '%s', product '%s', serial '%s', %llu bytes, sectors %u/%u, "
            "rotational %d\n",
            d.name.c_str(), d.vendor.c_str(), d.model.c_str(), d.serial.c_str(),
            static_cast<unsigned long long>(d.size_bytes), d.logical_sector, d.physical_sector,
            d.rotational);
    if (v.devices.empty()) std::printf("no device: %s\n", v.no_device_reason.c_str());
    EXPECT_TRUE(!v.devices.empty() || !v.no_device_reason.empty());
}

TEST(DeviceProbe, MissingDirectoryIsAnError) {
    volume_info v;
    std::string error = device_probe(temp_dir() + "kvdb-no-such-dir\\below", v).error;
    EXPECT_FALSE(error.empty());
}

TEST(DeviceProbe, MountedVolumesHoldTheSystemDrive) {
    bool system_drive = false;
    for (const volume_info& v : mounted_volumes())
        system_drive = system_drive || v.mount_point == "C:\\";
    EXPECT_TRUE(system_drive);
}
