/*
 * Asks Windows for a volume's file system flags to tell whether it is read-only.
 */
#include <windows.h>

#include "volume_access.h"
#include "win_text.h"

bool volume_read_only(const std::string& mount_point) {
    DWORD flags = 0;
    // A failed query also gives false, like a writable volume.
    if (!GetVolumeInformationW(wide_from_utf8(mount_point).c_str(), nullptr, 0, nullptr, nullptr,
                               &flags, nullptr, 0))
        return false;
    return (flags & FILE_READ_ONLY_VOLUME) != 0;
}
