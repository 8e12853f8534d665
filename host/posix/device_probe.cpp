// The probe from /proc/self/mountinfo and sysfs alone: the mount that holds the directory, then
// the block device behind it and every device it is built on.
#include "device_probe.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sysfs_device.h"

namespace {

namespace fs = std::filesystem;

struct mount_entry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;
    std::string fs_type;
    std::string source;
    std::string super_options;
};

// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
std::string unescape_octal(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool parse_mount_line(const std::string& line, mount_entry& out) {
    std::istringstream in(line);
    std::string id, parent, dev, root, point, options, field;
    if (!(in >> id >> parent >> dev >> root >> point >> options)) return false;
    // Optional fields end at a lone "-".
    while (in >> field && field != "-") {
    }
    std::string type, source, super_options;
    if (field != "-" || !(in >> type >> source)) return false;
    in >> super_options;
    if (std::sscanf(dev.c_str(), "%u:%u", &out.major, &out.minor) != 2) return false;
    out.mount_point = unescape_octal(point);
    out.fs_type = type;
    out.source = unescape_octal(source);
    out.super_options = unescape_octal(super_options);
    return true;
}

bool path_is_under(const std::string& path, const std::string& mount_point) {
    if (mount_point == "/") return true;
    return path.compare(0, mount_point.size(), mount_point) == 0 &&
           (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// The mount that holds path: of the mounts of its device, the deepest whose point contains it.
// The last such line wins, as a later mount over the same point hides the earlier one.
bool find_mount(const std::string& path, dev_t device, mount_entry& out) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    bool found_device = false;
    while (std::getline(in, line)) {
        mount_entry entry;
        if (!parse_mount_line(line, entry) || !path_is_under(path, entry.mount_point)) continue;
        bool same_device = entry.major == major(device) && entry.minor == minor(device);
        if (found_device && !same_device) continue;
        if (found && same_device == found_device &&
            entry.mount_point.size() < out.mount_point.size())
            continue;
        out = entry;
        found = true;
        found_device = found_device || same_device;
    }
    return found;
}

std::string read_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\t'))
        line.pop_back();
    size_t start = line.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : line.substr(start);
}

uint64_t read_number(const fs::path& file) {
    std::string text = read_line(file);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// "mq-deadline kyber [none]" names the active one in brackets; a device without a choice says
// "none".
std::string active_scheduler(const std::string& text) {
    size_t open = text.find('[');
    size_t close = text.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return text;
    return text.substr(open + 1, close - open - 1);
}

const char* reason_without_device(const std::string& fs_type) {
    static const char* const network[] = {"nfs",       "nfs4",       "cifs",     "smb3",
                                          "smbfs",     "ceph",       "9p",       "afs",
                                          "glusterfs", "fuse.sshfs", "virtiofs", "lustre"};
    for (const char* name : network)
        if (fs_type == name) return "no block device: network file system";
    if (memory_file_system(fs_type)) return "no block device: memory file system";
    if (fs_type == "overlay") return "no block device: overlay file system";
    return nullptr;
}

// Reads one device from its sysfs directory (the target of /sys/dev/block/M:m) and names the
// devices it is built on.
block_device read_device(const fs::path& sys) {
    block_device d;
    d.name = sys.filename().string();
    bool partition = fs::exists(sys / "partition");
    // A partition's queue and identity are its disk's.
    fs::path whole = partition ? sys.parent_path() : sys;
    d.size_bytes = read_number(sys / "size") * 512;
    if (partition) {
        d.kind = "partition";
        d.parents.push_back(whole.filename().string());
    } else if (fs::exists(sys / "dm")) {
        d.kind = "dm";
        d.dm_name = read_line(sys / "dm" / "name");
    } else if (fs::exists(sys / "md")) {
        d.kind = "md";
    } else if (d.name.rfind("loop", 0) == 0) {
        d.kind = "loop";
        d.backing_file = read_line(sys / "loop" / "backing_file");
    } else if (d.name.rfind("zram", 0) == 0) {
        d.kind = "zram";
    } else {
        d.kind = "disk";
    }
    if (!partition) {
        std::error_code ec;
        for (const auto& slave : fs::directory_iterator(sys / "slaves", ec))
            d.parents.push_back(slave.path().filename().string());
        std::sort(d.parents.begin(), d.parents.end());
    }
    fs::path queue = whole / "queue";
    std::string rotational = read_line(queue / "rotational");
    d.rotational = rotational.empty() ? -1 : rotational == "1" ? 1 : 0;
    d.logical_sector = static_cast<uint32_t>(read_number(queue / "logical_block_size"));
    d.physical_sector = static_cast<uint32_t>(read_number(queue / "physical_block_size"));
    d.scheduler = active_scheduler(read_line(queue / "scheduler"));
    d.write_cache = read_line(queue / "write_cache");
    if (!partition) {
        device_link link = sysfs_device_link(sys);
        d.link = link.text;
        d.link_mbps = link.mbps;
        d.model = read_line(sys / "device" / "model");
        d.vendor = read_line(sys / "device" / "vendor");
        d.serial = read_line(sys / "device" / "serial");
        if (d.serial.empty()) d.serial = read_line(sys / "serial");  // virtio disks keep it here
    }
    return d;
}

fs::path sys_block_path(const std::string& name) {
    std::error_code ec;
    fs::path link = fs::path("/sys/class/block") / name;
    fs::path target = fs::canonical(link, ec);
    return ec ? fs::path() : target;
}

void add_devices(const fs::path& first, volume_info& out) {
    std::vector<fs::path> pending{first};
    for (size_t i = 0; i < pending.size() && i < 64; ++i) {
        block_device d = read_device(pending[i]);
        for (const std::string& parent : d.parents) {
            bool seen = false;
            for (const fs::path& p : pending) seen = seen || p.filename() == parent;
            fs::path path = sys_block_path(parent);
            if (!seen && !path.empty()) pending.push_back(path);
        }
        out.devices.push_back(std::move(d));
    }
}

// File systems that hold no place for a test file: the kernel's own views and helpers, and
// read-only images. Memory file systems are listed, as the probe and the record name them.
bool internal_fs(const std::string& type) {
    static const char* const internal[] = {
        "proc",       "sysfs",     "cgroup",     "cgroup2",     "devpts", "mqueue",
        "debugfs",    "tracefs",   "securityfs", "pstore",      "bpf",    "configfs",
        "fusectl",    "hugetlbfs", "autofs",     "binfmt_misc", "nsfs",   "efivarfs",
        "rpc_pipefs", "devtmpfs",  "selinuxfs",  "squashfs",    "iso9660"};
    for (const char* name : internal)
        if (type == name) return true;
    return false;
}

// The system's own places (/run, /dev and the like are memory mounts only it writes to); /dev/shm
// is the one meant for everybody.
bool system_place(const std::string& point) {
    if (point == "/dev/shm") return false;
    for (const std::string prefix : {"/proc", "/sys", "/dev", "/run"})
        if (point == prefix || point.rfind(prefix + "/", 0) == 0) return true;
    return false;
}

}  // namespace

std::vector<volume_info> mounted_volumes() {
    std::vector<volume_info> volumes;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        mount_entry entry;
        if (!parse_mount_line(line, entry) || internal_fs(entry.fs_type) ||
            system_place(entry.mount_point))
            continue;
        volume_info v;
        // A mount hidden by a later one over the same point probes as that later one; keep one.
        if (!device_probe(entry.mount_point, v).ok() || v.mount_point != entry.mount_point)
            continue;
        bool seen = false;
        for (const volume_info& other : volumes) seen = seen || other.mount_point == v.mount_point;
        if (!seen) volumes.push_back(std::move(v));
    }
    return volumes;
}

host_status device_probe(const std::string& dir, volume_info& out) {
    out = volume_info{};
    out.dir_given = dir;
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) {
        return status_failed("cannot resolve " + dir + ": " + std::strerror(errno));
    }
    out.dir_resolved = resolved;
    struct stat st {};
    if (stat(resolved, &st) != 0) {
        return status_failed("cannot examine " + out.dir_resolved + ": " + std::strerror(errno));
    }
    struct statvfs space {};
    if (statvfs(resolved, &space) == 0) {
        out.total_bytes = static_cast<uint64_t>(space.f_blocks) * space.f_frsize;
        out.free_bytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    }
    mount_entry mount;
    if (!find_mount(out.dir_resolved, st.st_dev, mount)) {
        out.no_device_reason = "no block device: mount not found";
        return status_ok();
    }
    out.mount_point = mount.mount_point;
    out.fs_type = mount.fs_type;
    out.mount_source = mount.source;
    out.mount_options = mount.super_options;
    if (const char* reason = reason_without_device(mount.fs_type)) {
        out.no_device_reason = reason;
        return status_ok();
    }
    std::error_code ec;
    std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
    fs::path sys = fs::canonical(fs::path("/sys/dev/block") / number, ec);
    // Some file systems (btrfs) report an anonymous device number; their source names the device.
    if (ec && mount.source.rfind("/dev/", 0) == 0) {
        struct stat source {};
        if (stat(mount.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
            number =
                std::to_string(major(source.st_rdev)) + ":" + std::to_string(minor(source.st_rdev));
            sys = fs::canonical(fs::path("/sys/dev/block") / number, ec);
        }
    }
    if (ec) {
        out.no_device_reason = "no block device behind this " + mount.fs_type + " mount";
        return status_ok();
    }
    add_devices(sys, out);
    return status_ok();
}
