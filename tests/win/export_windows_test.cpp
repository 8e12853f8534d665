// Windows test-file path: backslash or forward slash both end a directory.
#include <gtest/gtest.h>

#include <cstring>

#include "diskbench_internal.h"

// Runs db_test_file_path over a table of directories and checks both the text and the returned
// length, which excludes the terminator. "D:" also gets a backslash, since "D:name" would mean the
// drive's current directory, not its root.
TEST(TestFilePath, BackslashUnlessTheDirectoryEndsInASeparator) {
    struct Case {
        const char* dir;
        const char* path;
    } cases[] = {
        {"D:\\bench", "D:\\bench\\kvdiskbench.tmp"},
        {"D:\\bench\\", "D:\\bench\\kvdiskbench.tmp"},
        {"D:/bench/", "D:/bench/kvdiskbench.tmp"},
        {"D:/bench", "D:/bench\\kvdiskbench.tmp"},
        {"D:", "D:\\kvdiskbench.tmp"},
        {"\\\\server\\share", "\\\\server\\share\\kvdiskbench.tmp"},
    };
    for (const Case& c : cases) {
        char out[1200];
        int n = db_test_file_path(out, sizeof out, c.dir);
        EXPECT_STREQ(out, c.path);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.path)));
    }
}
