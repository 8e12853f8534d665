// Windows-only test helpers: a prepared test file and what the file system holds, seen through the
// wide API.
#ifndef KV_WIN_SUPPORT_H
#define KV_WIN_SUPPORT_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_dir.h"

// A test file filled with the fixed pattern in a fresh directory.
struct PreparedFile {
    explicit PreparedFile(uint64_t size = 4 * 1048576);
    TestDir dir;
    uint64_t size;
    std::string path = dir.file("kvdiskbench.tmp");
};

// A named pipe with nothing written into it: reads from its client stay in flight until the
// server writes or they are cancelled, which no regular file under Wine offers.
class QuietPipe {
public:
    QuietPipe();
    ~QuietPipe();
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;
    bool ok() const { return server_ != INVALID_HANDLE_VALUE; }
    // The client's path, for db_file_open.
    const std::string& path() const { return path_; }
    // Writes bytes into the pipe, completing the oldest read waiting on it.
    void say(uint32_t bytes);

private:
    std::string path_;
    HANDLE server_;
};

// The names in a directory, as the file system stores them (UTF-16).
std::vector<std::wstring> wide_names(const TestDir& dir);

// Whether h is still an open handle of this process.
bool handle_is_open(HANDLE h);

#endif
