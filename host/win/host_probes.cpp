// CPU time from GetProcessTimes; Wine told apart by the export that only its ntdll has.
#include <windows.h>

#include "host_probes.h"

bool process_cpu_read(double& user_s, double& system_s) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
    // In units of 100 ns.
    auto seconds = [](const FILETIME& t) {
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
