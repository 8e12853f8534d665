// The probe through the volume calls: the volume that holds the directory, its file system and
// space, and the identity of the device behind it as the storage driver reports it.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "device_probe.h"
#include "win_text.h"

namespace {

// A handle closed on every path.
struct handle {
    // INVALID_HANDLE_VALUE is what CreateFileW returns on failure, so a failed open can be stored
    // here and nothing is closed. A copy would close the same handle twice, so keep it a local
    // that is not copied.
    HANDLE h = INVALID_HANDLE_VALUE;
    ~handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Why a call failed, in words: a person reads these in the record and on the page, where an
// error number says nothing.
std::string error_words(DWORD code) {
    // Codes listed here get fixed English words; the others fall through to the system's own
    // message, in the system's language.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return "it does not exist";
        case ERROR_ACCESS_DENIED:
            return "access is denied";
        case ERROR_NOT_READY:
            return "the device is not ready";
        case ERROR_SHARING_VIOLATION:
            return "another program holds it";
    }
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER Windows allocates the message and stores its address in text, which is
    // why a pointer to the pointer is passed. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are given for them.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = length > 0 ? utf8_from_wide(std::wstring(text, length)) : std::string();
    // On failure text is still null, which LocalFree accepts.
    LocalFree(text);
    // System messages end in a full stop and a line break, which would not fit inside the longer
    // sentences built from these words.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    return words.empty() ? "Windows gave no reason" : words;
}

std::string last_error_text() {
    // The code belongs to the calling thread and later Windows calls may overwrite it, so this has
    // to follow the failing call directly.
    return error_words(GetLastError());
}

// Why the volume's device cannot be opened for its queries, as a person would say it.
std::string unopened_device_reason(DWORD code) {
    if (code == ERROR_ACCESS_DENIED)
        return "no block device: the volume's device cannot be opened without administrator "
               "rights";
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return "no block device: the volume has no device that Windows can open";
    return "no block device: the volume's device cannot be opened: " + error_words(code);
}

// The file system of the directory itself, for a mount point whose volume answers no
// GetVolumeInformationW (Wine's view of a Unix mount).
std::string file_system_by_handle(const wchar_t* dir) {
    handle h;
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. The access of 0 is
    // enough to ask for volume information, and the full sharing avoids getting in the way of
    // other programs.
    h.h = CreateFileW(dir, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t fs_name[MAX_PATH + 1];
    if (h.h == INVALID_HANDLE_VALUE ||
        !GetVolumeInformationByHandleW(h.h, nullptr, 0, nullptr, nullptr, nullptr, fs_name,
                                       MAX_PATH + 1))
        return std::string();
    return utf8_from_wide(fs_name);
}

// A text at an offset of the descriptor; drivers pad with spaces.
std::string descriptor_text(const std::vector<char>& buffer, DWORD offset) {
    // An offset of 0 means the driver does not supply this field. The other bound, and the limit
    // given to strnlen, keep the read inside the reply even when the text has no terminator.
    if (offset == 0 || offset >= buffer.size()) return std::string();
    std::string text(buffer.data() + offset,
                     strnlen(buffer.data() + offset, buffer.size() - offset));
    size_t start = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// The queries are independent: each fills its own fields only when it succeeds, so a driver that
// answers some of them still gives a partial description and the other fields keep the values they
// came with.
void query_device(HANDLE device, block_device& d) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> buffer(4096);
    DWORD returned = 0;
    if (DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                        static_cast<DWORD>(buffer.size()), &returned, nullptr) &&
        returned >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
        // Cut to what the driver returned, so that descriptor_text checks offsets against the
        // reply and not against all 4096 bytes. The descriptor pointer is taken after this.
        buffer.resize(returned);
        const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
        d.vendor = descriptor_text(buffer, descriptor->VendorIdOffset);
        d.model = descriptor_text(buffer, descriptor->ProductIdOffset);
        d.serial = descriptor_text(buffer, descriptor->SerialNumberOffset);
    }
    // The same query is reused; only the property changes, and QueryType stays the standard query.
    query.PropertyId = StorageAccessAlignmentProperty;
    STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment{};
    if (DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &alignment,
                        sizeof alignment, &returned, nullptr) &&
        returned >= sizeof alignment) {
        d.logical_sector = alignment.BytesPerLogicalSector;
        d.physical_sector = alignment.BytesPerPhysicalSector;
    }
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    DEVICE_SEEK_PENALTY_DESCRIPTOR seek{};
    // Set only when the driver answers, so a known 0 (no seek penalty) stays distinct from the
    // default of a device that gave no answer.
    if (DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &seek,
                        sizeof seek, &returned, nullptr) &&
        returned >= sizeof seek)
        d.rotational = seek.IncursSeekPenalty ? 1 : 0;
    GET_LENGTH_INFORMATION length{};
    if (DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                        &returned, nullptr))
        d.size_bytes = static_cast<uint64_t>(length.Length.QuadPart);
}

}  // namespace

// Works from the path to its volume and then to the device. It fails only when the path or its
// volume cannot be resolved; after that a missing piece leaves its field unset and the status is
// still ok. A volume without a device that can be opened returns with no_device_reason set and no
// entry in devices.
host_status device_probe(const std::string& dir, volume_info& out) {
    // Clears a reused out, so that no field of an earlier probe survives.
    out = volume_info{};
    out.dir_given = dir;
    std::wstring wide = wide_from_utf8(dir);
    wchar_t full[MAX_PATH * 4];
    // A return of 0 is a failure, and one of at least the buffer size is the length that would be
    // needed, so full is read only when the result fitted.
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    DWORD attributes =
        length > 0 && length < MAX_PATH * 4 ? GetFileAttributesW(full) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return status_failed("cannot resolve " + dir + ": " + last_error_text());
    }
    out.dir_resolved = utf8_from_wide(full);
    wchar_t root[MAX_PATH * 4];
    // Gives the root of the volume that holds the path, which is a folder when the volume is
    // mounted in one and not at a drive letter.
    if (!GetVolumePathNameW(full, root, MAX_PATH * 4)) {
        return status_failed("no volume for " + out.dir_resolved + ": " + last_error_text());
    }
    out.mount_point = utf8_from_wide(root);
    wchar_t guid[MAX_PATH];
    // A failure is tolerated and leaves mount_source empty; the choice of device path further down
    // tests for that.
    if (GetVolumeNameForVolumeMountPointW(root, guid, MAX_PATH))
        out.mount_source = utf8_from_wide(guid);
    wchar_t label[MAX_PATH + 1], fs_name[MAX_PATH + 1];
    if (GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, fs_name,
                              MAX_PATH + 1)) {
        out.volume_label = utf8_from_wide(label);
        out.fs_type = utf8_from_wide(fs_name);
    }
    if (out.fs_type.empty()) out.fs_type = file_system_by_handle(full);
    ULARGE_INTEGER available{}, total{}, free_all{};
    if (GetDiskFreeSpaceExW(full, &available, &total, &free_all)) {
        out.total_bytes = total.QuadPart;
        // The space this user may still take, which a quota can make smaller than free_all.
        out.free_bytes = available.QuadPart;
    }
    // Tested after the space query, so that network and memory volumes still report their sizes.
    if (GetDriveTypeW(root) == DRIVE_REMOTE) {
        out.no_device_reason = "no block device: network file system";
        return status_ok();
    }
    if (GetDriveTypeW(root) == DRIVE_RAMDISK) {
        out.no_device_reason = "no block device: memory file system";
        return status_ok();
    }
    // The volume's device: "\\.\C:" for a drive letter, else the GUID path without its backslash.
    std::wstring device_path;
    std::wstring r(root);
    if (r.size() == 3 && r[1] == L':')
        device_path = L"\\\\.\\" + r.substr(0, 2);
    else if (!out.mount_source.empty())
        device_path = wide_from_utf8(out.mount_source.substr(0, out.mount_source.size() - 1));
    handle device;
    // No access rights are needed for these queries, so an unprivileged user may make them.
    device.h = CreateFileW(device_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (device.h == INVALID_HANDLE_VALUE) {
        out.no_device_reason = unopened_device_reason(GetLastError());
        return status_ok();
    }
    block_device d;
    d.name = utf8_from_wide(device_path);
    d.kind = "volume";
    query_device(device.h, d);
    out.devices.push_back(d);
    return status_ok();
}

// Runs device_probe on the root of each drive letter; volumes mounted only in a folder are not
// listed.
std::vector<volume_info> mounted_volumes() {
    std::vector<volume_info> volumes;
    wchar_t drives[512];
    DWORD length = GetLogicalDriveStringsW(511, drives);
    // 511 leaves room for the final terminator. A larger return is the size that would be needed,
    // and the list is then returned empty.
    if (length == 0 || length > 511) return volumes;
    // The drives come as one block of terminated strings, "C:\", "D:\" and so on, closed by an
    // empty string. Each step skips one string and its terminator.
    for (const wchar_t* drive = drives; *drive != L'\0'; drive += wcslen(drive) + 1) {
        UINT type = GetDriveTypeW(drive);
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN || type == DRIVE_CDROM) continue;
        volume_info v;
        // A volume whose size is 0 or could not be read is left out, even though its probe
        // succeeded.
        if (device_probe(utf8_from_wide(drive), v).ok() && v.total_bytes > 0)
            volumes.push_back(std::move(v));
    }
    return volumes;
}
