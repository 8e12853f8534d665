// /proc/self/mounts: a device-backed source, or a file system that stores files of its own.
#include <cstdio>
#include <cstring>
#include <set>

#include "volume_list.h"

namespace {

bool holds_files(const std::string& source, const std::string& type) {
    static const char* const TYPES[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "vfat",
                                        "exfat", "ntfs", "ntfs3", "zfs", "bcachefs", "jfs",
                                        "overlay", "tmpfs", "nfs", "nfs4", "cifs", "fuseblk"};
    if (source.rfind("/dev/", 0) == 0 && type != "devtmpfs") return true;
    for (const char* t : TYPES)
        if (type == t) return true;
    return false;
}

// The kernel writes a space in a mount point as \040, and so on.
std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' &&
            p[3] <= '7') {
            out += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

// tmpfs mounts that only the system uses: not a place for a test file.
bool system_path(const std::string& point) {
    for (const char* prefix : {"/proc", "/sys", "/dev", "/run"})
        if (point == prefix || point.rfind(std::string(prefix) + "/", 0) == 0) return point != "/dev/shm";
    return false;
}

}  // namespace

std::vector<std::string> volume_mount_points() {
    std::vector<std::string> out;
    std::FILE* file = std::fopen("/proc/self/mounts", "re");
    if (file == nullptr) return out;
    std::set<std::string> seen;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char source[1024], point[2048], type[256];
        if (std::sscanf(line, "%1023s %2047s %255s", source, point, type) != 3) continue;
        std::string where = unescape(point);
        if (!holds_files(source, type) || system_path(where) || !seen.insert(where).second) continue;
        out.push_back(where);
    }
    std::fclose(file);
    return out;
}
