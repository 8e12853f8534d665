// getrandom(2): the kernel's generator, which blocks only until it has been seeded once.
#include <sys/random.h>

#include <cerrno>

#include "access_token.h"

bool os_random_fill(unsigned char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}
