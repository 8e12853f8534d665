// kvdb_make_link LINK TARGET: makes LINK a symbolic link (a reparse point) to the file TARGET, as
// another user would plant one. Exits 0 when LINK is one afterwards; else 3 with why, since some
// systems (Wine among them) accept the call and make nothing.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvdb_make_link LINK TARGET\n");
        return 2;
    }
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!CreateSymbolicLinkW(argv[1], argv[2], unprivileged)) {
        std::printf("no symbolic link can be made here (error %lu)\n", GetLastError());
        return 3;
    }
    DWORD attributes = GetFileAttributesW(argv[1]);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::printf("the system said it made a symbolic link, but there is no reparse point\n");
        return 3;
    }
    return 0;
}
