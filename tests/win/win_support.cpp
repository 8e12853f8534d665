// Windows-only test helpers.
#include "win_support.h"

#include <gtest/gtest.h>

#include <atomic>

#include "diskbench_internal.h"

PreparedFile::PreparedFile(uint64_t size_) : size(size_) {
    // The members, path and its directory among them, are built before this body runs, so the file
    // can be filled here; a failed fill marks the running test as failed but does not stop it.
    EXPECT_EQ(db_file_fill(path.c_str(), size, nullptr, nullptr), DB_FINISHED);
}

QuietPipe::QuietPipe() {
    // Shared by every QuietPipe in the process: together with the process id it gives each pipe
    // its own name, even when several test processes run at once.
    static std::atomic<int> counter;
    path_ = "\\\\.\\pipe\\kvdb-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    // Outbound means that the server end writes and the client only reads. A failure leaves
    // INVALID_HANDLE_VALUE, which ok() reports and the destructor skips.
    server_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               65536, 65536, 0, nullptr);
}

QuietPipe::~QuietPipe() {
    if (ok()) CloseHandle(server_);
}

void QuietPipe::say(uint32_t bytes) {
    std::vector<char> data(bytes, 'k');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(server_, data.data(), bytes, &written, nullptr));
    EXPECT_EQ(written, bytes);
}

std::vector<std::wstring> wide_names(const TestDir& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir.path().wstring() + L"\\*").c_str(), &found);
    // A directory that cannot be listed gives the same empty result as one with no entries.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

bool handle_is_open(HANDLE h) {
    DWORD flags = 0;
    // Asking for the flags changes nothing on the handle and fails once the value no longer names
    // an open one.
    return GetHandleInformation(h, &flags) != 0;
}
