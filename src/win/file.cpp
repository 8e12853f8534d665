// Windows test-file access and the system side of the preparation.
#include <cstdlib>

#include "win_internal.h"

namespace {

void set_oserr(int32_t* oserr, DWORD value) {
    if (oserr) *oserr = static_cast<int32_t>(value);
}

}  // namespace

// Invalid UTF-8 is not refused: each bad sequence becomes U+FFFD. The caller frees the result.
static wchar_t* utf8_to_wide(const char* text) {
    if (!text) return nullptr;
    int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (count <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(count) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, count);
    return wide;
}

db_file* db_file_open(const char* path, int32_t write, int32_t direct, int32_t* oserr) {
    set_oserr(oserr, 0);
    wchar_t* wide = utf8_to_wide(path);
    if (!wide) return nullptr;
    DWORD flags = direct ? FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING
                         : FILE_FLAG_OVERLAPPED;
    HANDLE h =
        CreateFileW(wide, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    std::free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        set_oserr(oserr, GetLastError());
        return nullptr;
    }
    HANDLE port = CreateIoCompletionPort(h, nullptr, 0, 0);
    if (!port) {
        set_oserr(oserr, GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    auto* f = static_cast<db_file*>(db_calloc(1, sizeof(db_file)));
    if (!f) {
        CloseHandle(port);
        CloseHandle(h);
        return nullptr;
    }
    f->handle = h;
    f->port = port;
    return f;
}

void db_file_close(db_file* f) {
    if (!f) return;
    if (f->port) CloseHandle(f->port);
    if (f->handle && f->handle != INVALID_HANDLE_VALUE) CloseHandle(f->handle);
    // The system may still write into the slots' OVERLAPPEDs; never give them back to the heap.
    if (f->inflight != 0) return;
    db_free(f);
}

void db_file_delete(const char* path) {
    wchar_t* wide = utf8_to_wide(path);
    if (!wide) return;
    DeleteFileW(wide);
    std::free(wide);
}

intptr_t db_fill_create(const char* path) {
    wchar_t* wide = utf8_to_wide(path);
    if (!wide) return DB_FILL_NONE;
    HANDLE h = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    std::free(wide);
    static_assert(DB_FILL_NONE == -1, "INVALID_HANDLE_VALUE reads as -1");
    return reinterpret_cast<intptr_t>(h);
}

int32_t db_fill_write(intptr_t h, const void* data, uint32_t len) {
    DWORD written = 0;
    BOOL ok = WriteFile(reinterpret_cast<HANDLE>(h), data, len, &written, nullptr);
    return ok && written == len ? 0 : -1;
}

int32_t db_fill_close(intptr_t h) {
    auto handle = reinterpret_cast<HANDLE>(h);
    // The data may not be on the device when the flush fails: nothing measured on it would count.
    BOOL flushed = FlushFileBuffers(handle);
    BOOL closed = CloseHandle(handle);
    return flushed && closed ? 0 : -1;
}
