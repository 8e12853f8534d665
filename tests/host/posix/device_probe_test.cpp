// The probe against this machine's real mounts: the disk under the build tree, a tmpfs, and (as
// root) a loop device with a partition table and a zram device, each checked against what the
// kernel answers through the device node itself.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "device_probe.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

// Output of a setup command, without its last newline; empty when it failed.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pclose(pipe) != 0) return std::string();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The size and logical sector of a device as its node reports them, independent of sysfs.
bool node_geometry(const std::string& node, uint64_t& size, int& sector) {
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ioctl(fd, BLKGETSIZE64, &size) == 0 && ioctl(fd, BLKSSZGET, &sector) == 0;
    close(fd);
    return ok;
}

const block_device* find_device(const volume_info& v, const std::string& name) {
    for (const block_device& d : v.devices)
        if (d.name == name) return &d;
    return nullptr;
}

// A mount the test made, undone on every path.
struct scratch_mount {
    fs::path point;
    std::string loop;  // "/dev/loopN" when one was attached
    int zram = -1;
    fs::path image;
    ~scratch_mount() {
        if (!point.empty()) {
            run("umount '" + point.string() + "'");
            fs::remove(point);
        }
        if (!loop.empty()) {
            run("partx --delete " + loop);
            run("losetup -d " + loop);
        }
        if (zram >= 0) {
            std::ofstream("/sys/block/zram" + std::to_string(zram) + "/reset") << "1";
            std::ofstream("/sys/class/zram-control/hot_remove") << zram;
        }
        if (!image.empty()) fs::remove_all(image.parent_path());
    }
};

// Declared before the test's scratch_mount, so that it goes only after the mount is undone.
fs::path fresh_dir(const TestDir& scratch, const std::string& name) {
    fs::path dir = scratch.path() / name;
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(DeviceProbe, DiskUnderTheBuildTree) {
    volume_info v;
    ASSERT_EQ(device_probe(".", v).error, "");
    EXPECT_EQ(v.dir_resolved, fs::canonical(".").string());
    EXPECT_GT(v.total_bytes, 0u);
    EXPECT_LE(v.free_bytes, v.total_bytes);
    if (v.devices.empty())
        GTEST_SKIP() << "the build tree is not on a block device: " << v.no_device_reason;
    struct stat st {};
    ASSERT_EQ(stat(".", &st), 0);
    const block_device& first = v.devices.front();
    // The first device is the one whose number the file system reports.
    std::string number = command_output("cat /sys/class/block/" + first.name + "/dev");
    EXPECT_EQ(number, std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    uint64_t size = 0;
    int sector = 0;
    if (node_geometry("/dev/" + first.name, size, sector)) {
        EXPECT_EQ(first.size_bytes, size);
        EXPECT_EQ(first.logical_sector, static_cast<uint32_t>(sector));
    }
    EXPECT_FALSE(first.scheduler.empty());
    EXPECT_NE(first.scheduler.find_first_of("[]"), 0u);
    EXPECT_FALSE(v.fs_type.empty());
}

TEST(DeviceProbe, TmpfsHasNoBlockDevice) {
    if (command_output("stat -f -c %T /dev/shm") != "tmpfs")
        GTEST_SKIP() << "/dev/shm is not a tmpfs";
    volume_info v;
    ASSERT_EQ(device_probe("/dev/shm", v).error, "");
    EXPECT_EQ(v.fs_type, "tmpfs");
    EXPECT_EQ(v.mount_point, "/dev/shm");
    EXPECT_TRUE(v.devices.empty());
    EXPECT_EQ(v.no_device_reason, "no block device: memory file system");
    EXPECT_GT(v.total_bytes, 0u);
    EXPECT_EQ(volume_device_text(v), v.no_device_reason);
}

// Each kind of memory mount, made by the test: devtmpfs (what /dev is) measures memory as tmpfs
// does.
TEST(DeviceProbe, MemoryFileSystemsHaveNoBlockDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    for (const std::string type : {"tmpfs", "ramfs", "devtmpfs"}) {
        SCOPED_TRACE(type);
        TestDir scratch;
        scratch_mount m;
        m.point = fresh_dir(scratch, "kvprobe-" + type);
        ASSERT_TRUE(run("mount -t " + type + " kvprobe-" + type + " '" + m.point.string() + "'"));
        volume_info v;
        ASSERT_EQ(device_probe(m.point.string(), v).error, "");
        EXPECT_EQ(v.fs_type, type);
        EXPECT_TRUE(v.devices.empty());
        EXPECT_EQ(v.no_device_reason, "no block device: memory file system");
        EXPECT_TRUE(memory_file_system(v.fs_type));
    }
}

// An overlay over plain directories: the device under them is not the overlay's.
TEST(DeviceProbe, OverlayHasNoBlockDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TestDir scratch;
    fs::path base = fresh_dir(scratch, "kvprobe-overlay");
    for (const char* sub : {"lower", "upper", "work", "merged"}) fs::create_directories(base / sub);
    scratch_mount m;
    m.image = base / "lower";  // removes the whole base at the end
    std::string options = "lowerdir=" + (base / "lower").string() +
                          ",upperdir=" + (base / "upper").string() +
                          ",workdir=" + (base / "work").string();
    if (!run("mount -t overlay kvoverlay -o " + options + " '" + (base / "merged").string() + "'"))
        GTEST_SKIP() << "no overlay mount here";
    m.point = base / "merged";
    volume_info v;
    ASSERT_EQ(device_probe(m.point.string(), v).error, "");
    EXPECT_EQ(v.fs_type, "overlay");
    EXPECT_TRUE(v.devices.empty());
    EXPECT_EQ(v.no_device_reason, "no block device: overlay file system");
}

TEST(DeviceProbe, MissingDirectoryIsAnError) {
    volume_info v;
    std::string error = device_probe("/nonexistent-kvdb-probe/dir", v).error;
    EXPECT_NE(error.find("/nonexistent-kvdb-probe/dir"), std::string::npos) << error;
    EXPECT_TRUE(v.devices.empty());
}

// A mount point with a space (escaped in mountinfo) on a tmpfs of its own, through a symbolic link.
TEST(DeviceProbe, EscapedMountPointThroughALink) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TestDir scratch;
    scratch_mount m;
    m.point = fresh_dir(scratch, "kv probe\tspace");
    ASSERT_TRUE(run("mount -t tmpfs -o size=4m kvprobe '" + m.point.string() + "'"));
    fs::path link = scratch.path() / "link";
    fs::create_directory_symlink(m.point, link);
    volume_info v;
    std::string error = device_probe(link.string(), v).error;
    fs::remove(link);
    ASSERT_EQ(error, "");
    EXPECT_EQ(v.dir_resolved, m.point.string());
    EXPECT_EQ(v.mount_point, m.point.string());
    EXPECT_EQ(v.mount_source, "kvprobe");
    EXPECT_EQ(v.total_bytes, 4u << 20);
}

// A 16 MiB image with 4096-byte sectors and an MBR holding one 15 MiB partition; util-linux's partx
// reads the table (this kernel may have no partition parser of its own) and adds the partition.
TEST(DeviceProbe, PartitionOnALoopDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    TestDir scratch;
    scratch_mount m;
    m.image = fresh_dir(scratch, "kvprobe-img") / "disk.img";
    {
        std::ofstream image(m.image, std::ios::binary);
        std::string sector0(512, '\0');
        unsigned char entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0};
        uint32_t start = 256, count = 3840;  // in 4096-byte sectors: 1 MiB on, 15 MiB long
        std::memcpy(entry + 8, &start, 4);
        std::memcpy(entry + 12, &count, 4);
        sector0.replace(446, 16, reinterpret_cast<char*>(entry), 16);
        sector0[510] = '\x55';
        sector0[511] = '\xaa';
        image << sector0;
        image.seekp((16 << 20) - 1);
        image.put('\0');
    }
    m.loop = command_output("losetup --find --show --partscan --sector-size 4096 '" +
                            m.image.string() + "'");
    ASSERT_FALSE(m.loop.empty()) << "losetup failed";
    std::string part = m.loop + "p1";
    if (!fs::exists(part)) {
        ASSERT_TRUE(run("partx --add " + m.loop));
    }
    ASSERT_TRUE(run("mkfs.ext4 -q -F " + part));
    m.point = fresh_dir(scratch, "kvprobe-part");
    ASSERT_TRUE(run("mount " + part + " '" + m.point.string() + "'"));

    volume_info v;
    ASSERT_EQ(device_probe(m.point.string(), v).error, "");
    EXPECT_EQ(v.fs_type, "ext4");
    EXPECT_EQ(v.mount_source, part);
    std::string loop_name = fs::path(m.loop).filename().string();
    ASSERT_EQ(v.devices.size(), 2u);
    const block_device& p = v.devices[0];
    EXPECT_EQ(p.name, loop_name + "p1");
    EXPECT_EQ(p.kind, "partition");
    EXPECT_EQ(p.size_bytes, 15u << 20);
    EXPECT_EQ(p.logical_sector, 4096u);
    ASSERT_EQ(p.parents, std::vector<std::string>{loop_name});
    const block_device* loop = find_device(v, loop_name);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->kind, "loop");
    EXPECT_EQ(loop->size_bytes, 16u << 20);
    EXPECT_EQ(loop->logical_sector, 4096u);
    EXPECT_EQ(loop->backing_file, m.image.string());
    EXPECT_TRUE(loop->parents.empty());
}

// A zram device of the test's own when the kernel hands one out, else one already mounted here
// (only read).
TEST(DeviceProbe, ZramDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "zram devices need root";
    TestDir scratch;
    scratch_mount m;
    std::string name;
    fs::path point;
    std::string id = command_output("cat /sys/class/zram-control/hot_add");
    if (!id.empty()) {
        m.zram = std::stoi(id);
        name = "zram" + id;
        std::ofstream("/sys/block/" + name + "/disksize") << (64 << 20);
        ASSERT_TRUE(run("mkfs.ext4 -q -F /dev/" + name));
        m.point = fresh_dir(scratch, "kvprobe-zram");
        ASSERT_TRUE(run("mount /dev/" + name + " '" + m.point.string() + "'"));
        point = m.point;
    } else {
        std::string line = command_output(
            "awk '$(NF-1) ~ /^\\/dev\\/zram/ {print $(NF-1), $5; exit}' /proc/self/mountinfo");
        if (line.empty()) GTEST_SKIP() << "no zram device to be had or already mounted";
        name = fs::path(line.substr(0, line.find(' '))).filename().string();
        point = line.substr(line.find(' ') + 1);
    }
    volume_info v;
    ASSERT_EQ(device_probe(point.string(), v).error, "");
    ASSERT_EQ(v.devices.size(), 1u);
    EXPECT_EQ(v.devices[0].name, name);
    EXPECT_EQ(v.devices[0].kind, "zram");
    EXPECT_EQ(v.devices[0].rotational, 0);
    uint64_t size = 0;
    int sector = 0;
    ASSERT_TRUE(node_geometry("/dev/" + name, size, sector));
    EXPECT_EQ(v.devices[0].size_bytes, size);
    EXPECT_EQ(v.devices[0].logical_sector, static_cast<uint32_t>(sector));
    if (m.zram >= 0) {
        EXPECT_EQ(size, 64u << 20);
    }
}

TEST(DeviceProbe, MountedVolumesHoldTheRootAndNoKernelViews) {
    std::vector<volume_info> volumes = mounted_volumes();
    bool root = false;
    for (const volume_info& v : volumes) {
        root = root || v.mount_point == "/";
        EXPECT_NE(v.fs_type, "proc");
        EXPECT_NE(v.fs_type, "sysfs");
        EXPECT_NE(v.fs_type, "squashfs") << v.mount_point;
        for (const char* system : {"/proc", "/sys", "/run"})
            EXPECT_NE(v.mount_point.rfind(system, 0), 0u) << v.mount_point;
        if (v.mount_point.rfind("/dev", 0) == 0) {
            EXPECT_EQ(v.mount_point, "/dev/shm");
        }
        EXPECT_TRUE(!v.devices.empty() || !v.no_device_reason.empty()) << v.mount_point;
    }
    EXPECT_TRUE(root);
}
