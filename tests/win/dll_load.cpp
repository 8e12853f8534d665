// Loads the DLL as a host would, with nothing beside it, and finds the seven functions by name.
#include <windows.h>

#include <cstdio>
#include <cstring>

// Exits with 0 only if the DLL loads, every listed name resolves and diskbench_version returns
// "1.0.0"; otherwise it prints what it found and exits with 1.
int main() {
    HMODULE dll = LoadLibraryW(L"kelvoran-diskbench.dll");
    if (!dll) {
        std::printf("LoadLibraryW failed: %lu\n", GetLastError());
        return 1;
    }
    const char* names[] = {"diskbench_start", "diskbench_status",  "diskbench_cancel",
                           "diskbench_free",  "diskbench_version", "diskbench_progress",
                           "diskbench_result"};
    int missing = 0;
    for (const char* name : names) {
        // Counts on instead of stopping, so one run names every missing export.
        if (!GetProcAddress(dll, name)) {
            std::printf("not exported: %s\n", name);
            ++missing;
        }
    }
    if (missing) return 1;
    using version_fn = const char* (*)();
    auto version = reinterpret_cast<version_fn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "diskbench_version")));
    const char* v = version();
    std::printf("diskbench_version: %s\n", v ? v : "(null)");
    // Compared before FreeLibrary, because the text may lie in the DLL's own memory, which the
    // unload unmaps.
    int rc = v && std::strcmp(v, "1.0.0") == 0 ? 0 : 1;
    FreeLibrary(dll);
    return rc;
}
