// The firmware revision as the storage driver reports it. Windows mounts have no options.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "run_fingerprint.h"
#include "win_text.h"

// An extra that cannot be read is no error: with no device, a failed open or a failed query, the
// default value is returned.
fingerprint_extras fingerprint_extras_read(const volume_info& volume) {
    fingerprint_extras out;
    const block_device* d = fingerprint_device(volume);
    if (d == nullptr) return out;
    // The name doubles as the path to open: device_probe stores there the path it used itself.
    HANDLE device =
        CreateFileW(wide_from_utf8(d->name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return out;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> buffer(4096);
    DWORD returned = 0;
    if (DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                        static_cast<DWORD>(buffer.size()), &returned, nullptr) &&
        returned >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
        const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
        DWORD at = descriptor->ProductRevisionOffset;
        // An offset of 0 means that the driver gives no revision. The search for the end is
        // bounded by returned, as the rest of the buffer is not part of the reply.
        if (at != 0 && at < returned) {
            std::string text(buffer.data() + at, strnlen(buffer.data() + at, returned - at));
            size_t start = text.find_first_not_of(' ');
            size_t end = text.find_last_not_of(' ');
            // A revision made only of spaces leaves firmware unset.
            if (start != std::string::npos) out.firmware = text.substr(start, end - start + 1);
        }
    }
    // This handle is closed by hand, so a return added after the open must close it too.
    CloseHandle(device);
    return out;
}
