// CPU time from GetProcessTimes; Wine told apart by the export that only its ntdll has.
#include <windows.h>
#include <winioctl.h>

#include "host_probes.h"

// Totals over all threads since the process started, so the cost of a span is the difference of
// two readings. On failure neither output is written.
bool process_cpu_read(double& user_s, double& system_s) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
    // In units of 100 ns.
    auto seconds = [](const FILETIME& t) {
        // Both halves are needed: the low one alone wraps after about 429 s. High 1 and low 0 give
        // 4294967296 units, or 429.4967296 s.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    user_s = seconds(user);
    system_s = seconds(kernel);
    return true;
}

device_temperature volume_temperature_read(const volume_info&) {
    return {};
}

// Empty when the export is absent or returns null.
std::string wine_version() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::string();
    using get_version = const char*(__cdecl*)();
    auto get = reinterpret_cast<get_version>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    const char* version = get != nullptr ? get() : nullptr;
    return version != nullptr ? std::string(version) : std::string();
}

std::vector<loop_backing> loop_backings_read(const volume_info&) {
    return {};
}

bool device_counts_read(const std::string& device, device_counts& out) {
    // No access rights are needed to ask a volume for its counters, only to open it at all.
    std::wstring path(device.begin(), device.end());
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DISK_PERFORMANCE perf{};
    DWORD got = 0;
    BOOL ok =
        DeviceIoControl(h, IOCTL_DISK_PERFORMANCE, nullptr, 0, &perf, sizeof perf, &got, nullptr);
    CloseHandle(h);
    // A short answer would leave counters at zero that look like real ones, so it counts as a
    // failure and out stays as it was.
    if (!ok || got < sizeof perf) return false;
    // These are running totals. The two operation counts are 32-bit in DISK_PERFORMANCE and can
    // wrap, while the byte totals are 64-bit.
    out = device_counts{device, perf.ReadCount, static_cast<uint64_t>(perf.BytesRead.QuadPart),
                        perf.WriteCount, static_cast<uint64_t>(perf.BytesWritten.QuadPart)};
    return true;
}
