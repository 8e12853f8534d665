// Linux test-file path: '/' is the only separator; a backslash is an ordinary file-name byte.
#include <cstdio>
#include <cstring>

#include "diskbench_internal.h"
#include "kelvoran/diskbench.h"

int db_test_file_path(char* out, size_t cap, const char* dir) {
    size_t n = std::strlen(dir);
    if (n > 0 && dir[n - 1] == '/')
        return std::snprintf(out, cap, "%s%s", dir, DISKBENCH_TEST_FILE_NAME);
    return std::snprintf(out, cap, "%s%c%s", dir, '/', DISKBENCH_TEST_FILE_NAME);
}
