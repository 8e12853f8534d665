// The host's name, Windows version and processor count.
#include <windows.h>

#include "run_record.h"
#include "win_text.h"

namespace {

// GetVersionEx answers with the version the program's manifest claims; ntdll's own call does not.
std::string windows_version() {
    using rtl_get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return "Windows";
    auto get = reinterpret_cast<rtl_get_version>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (get == nullptr || get(&version) != 0) return "Windows";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." +
           std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
}

}  // namespace

host_info host_info_read() {
    host_info info;
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(name, &length)) info.name = utf8_from_wide(std::wstring(name, length));
    info.os = windows_version();
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    info.cpu_count = static_cast<int>(system.dwNumberOfProcessors);
    return info;
}
