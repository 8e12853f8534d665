// The system's preferred generator, the one that needs no handle of its own. bcrypt.dll is not
// one of the DLLs that Windows always takes from its own folder, so it is loaded from there by
// name: a bcrypt.dll beside the program would otherwise choose every token and code.
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "access_token.h"

namespace {

using gen_random_fn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

gen_random_fn system_gen_random() {
    HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<gen_random_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "BCryptGenRandom")));
}

}  // namespace

bool os_random_fill(unsigned char* buffer, size_t size) {
    static const gen_random_fn gen_random = system_gen_random();
    if (gen_random == nullptr || size > ULONG_MAX) return false;
    return gen_random(nullptr, buffer, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
           0;
}
