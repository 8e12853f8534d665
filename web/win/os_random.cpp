// The system's preferred generator, the one that needs no handle of its own.
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "access_token.h"

bool os_random_fill(unsigned char* buffer, size_t size) {
    if (size > ULONG_MAX) return false;
    return BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
