/*
 * Reads a mount's read-only flag; a failed statvfs gives false.
 */
#include <sys/statvfs.h>

#include "volume_access.h"

bool volume_read_only(const std::string& mount_point) {
    struct statvfs info {};
    return statvfs(mount_point.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}
