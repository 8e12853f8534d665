// The checks before starting on Windows: file attributes, share modes, free space and an
// unbuffered write-through probe.
#include "preflight_os.h"

#include <malloc.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "win_text.h"

namespace {

// Serves as both length and alignment of the probe's buffer: unbuffered I/O wants multiples of the
// sector size, and 4096 fits sectors of 512 and 4096 bytes.
constexpr DWORD PROBE_BYTES = 4096;

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// A missing entry returns with error 0 and the other fields at their defaults; a nonzero error
// means that the entry could not be examined.
entry_info os_entry(const std::string& path, bool follow) {
    entry_info info;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide_from_utf8(path).c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        info.error = is_missing(error) ? 0 : static_cast<int>(error);
        return info;
    }
    DWORD attributes = data.dwFileAttributes;
    // Tested before the directory bit because a junction or directory link carries both. With
    // follow set, such a link counts as a directory.
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        info.kind = entry_kind::symlink;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.kind = entry_kind::directory;
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        info.kind = entry_kind::device;
    else
        info.kind = entry_kind::regular;
    // The file's length, joined from two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
    info.allocated = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
}

bool os_error_is_not_directory(int error) {
    return error == ERROR_DIRECTORY;
}

bool os_error_is_read_only(int error) {
    return error == ERROR_WRITE_PROTECT;
}

bool os_error_is_no_space(int error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Access rights on Windows are best told by trying: the probe's creation reports a refusal.
int os_dir_writable(const std::string&) {
    return 0;
}

space_info os_free_space(const std::string& dir) {
    space_info space;
    ULARGE_INTEGER available, total;
    // The first figure is what the calling user may still use, so a quota can make it smaller than
    // the volume's free space. A total of 0 is treated as no answer.
    if (!GetDiskFreeSpaceExW(wide_from_utf8(dir).c_str(), &available, &total, nullptr) ||
        total.QuadPart == 0)
        return space;
    space.known = true;
    space.free_bytes = available.QuadPart;
    return space;
}

lock_state os_try_lock(const std::string& path, int& error) {
    // No sharing: fails while any run holds the file open, as the preparation's own open would.
    HANDLE h = CreateFileW(wide_from_utf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD last = GetLastError();
        error = static_cast<int>(last);
        // A file that does not exist cannot be held, so this counts as free although error has
        // been set. Callers must go by the returned state.
        if (is_missing(last)) return lock_state::free;
        return last == ERROR_SHARING_VIOLATION ? lock_state::held : lock_state::unopenable;
    }
    // The handle is only a test and is not kept, so the answer describes this moment and reserves
    // nothing.
    CloseHandle(h);
    return lock_state::free;
}

// Volume serial and file index together tell whether two paths lead to the same file. A link is
// identified as itself, not its target, and backup semantics let directories be opened too. A
// missing file gives present false with error 0.
file_identity os_file_identity(const std::string& path) {
    file_identity id;
    // Attributes alone: such a handle meets no share mode, so the library's opens are not
    // refused while it is open.
    HANDLE h =
        CreateFileW(wide_from_utf8(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        id.error = is_missing(error) ? 0 : static_cast<int>(error);
        return id;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.present = true;
        id.volume = info.dwVolumeSerialNumber;
        id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    } else {
        // Read before CloseHandle, which could overwrite the thread's last error.
        id.error = static_cast<int>(GetLastError());
    }
    CloseHandle(h);
    return id;
}

// A hidden file that no one else may open and that goes when its handle closes, however the
// process ends: a directory itself takes no lock here.
claim_state os_claim_take(const std::string& dir, intptr_t& handle, int& error) {
    // -1 stands for no claim, and os_claim_release ignores it, so releasing after a failed take
    // does nothing.
    handle = -1;
    // The refusal to share is the lock, not the file's existence: OPEN_ALWAYS also accepts a file
    // that is already there but that nobody holds.
    HANDLE h = CreateFileW(wide_from_utf8(os_join(dir, "kvdiskbench.claim")).c_str(),
                           GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD last = GetLastError();
        error = static_cast<int>(last);
        return last == ERROR_SHARING_VIOLATION ? claim_state::held : claim_state::unsupported;
    }
    handle = reinterpret_cast<intptr_t>(h);
    return claim_state::taken;
}

// Closing also deletes the claim file. The handle comes by value and the caller's copy keeps its
// number, so each claim must be released just once.
void os_claim_release(intptr_t handle) {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void os_sleep_ms(int ms) {
    // ms must not be negative: -1 would turn into INFINITE and the call would not return.
    Sleep(static_cast<DWORD>(ms));
}

// A file system may reject unbuffered access either at creation or at the first write, so
// ERROR_INVALID_PARAMETER means refused in both places. error is written only when the result is
// not accepted.
probe_state os_direct_probe(const std::string& dir, int& error) {
    // The process id keeps processes apart and the counter keeps calls within one process apart;
    // CREATE_NEW would fail on a repeated name. It is atomic so that threads can probe at once.
    static std::atomic<unsigned> counter{0};
    std::string path = os_join(dir, "kvdiskbench-probe-" + std::to_string(GetCurrentProcessId()) +
                                        "-" + std::to_string(counter++) + ".tmp");
    HANDLE h = CreateFileW(
        wide_from_utf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD last = GetLastError();
        error = static_cast<int>(last);
        return last == ERROR_INVALID_PARAMETER ? probe_state::refused : probe_state::uncreatable;
    }
    void* block = _aligned_malloc(PROBE_BYTES, PROBE_BYTES);
    probe_state state = probe_state::accepted;
    DWORD moved = 0;
    if (block == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        state = probe_state::failed;
    } else {
        ZeroMemory(block, PROBE_BYTES);
        if (!WriteFile(h, block, PROBE_BYTES, &moved, nullptr) || moved != PROBE_BYTES) {
            DWORD last = GetLastError();
            error = static_cast<int>(last);
            state = last == ERROR_INVALID_PARAMETER ? probe_state::refused : probe_state::failed;
        }
        // Memory from _aligned_malloc must go back through _aligned_free, not free.
        _aligned_free(block);
    }
    CloseHandle(h);  // FILE_FLAG_DELETE_ON_CLOSE removes it
    return state;
}

bool os_error_is_io(int error) {
    return error == ERROR_IO_DEVICE || error == ERROR_CRC;
}

// The two codes that os_error_is_io accepts get their symbolic names, which do not change with the
// system's language as the message text does.
std::string os_error_name(int error) {
    if (error == ERROR_IO_DEVICE) return "ERROR_IO_DEVICE";
    if (error == ERROR_CRC) return "ERROR_CRC";
    return os_error_text(error);
}

// Finds out by writing whether the directory really takes this many bytes. Returns 0 or the
// system's error, with flushing true only if the writes passed and the flush failed. The name
// holds just the process id, so calls for one directory must not overlap within a process.
int os_space_probe(const std::string& dir, uint64_t bytes, bool& flushing) {
    flushing = false;
    std::string path =
        os_join(dir, "kvdiskbench-space-" + std::to_string(GetCurrentProcessId()) + ".tmp");
    HANDLE h = CreateFileW(wide_from_utf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    static const std::string block(1 << 20, 'Z');
    int error = 0;
    // Whole blocks of 1 MiB are written, so the amount is rounded up: 1500000 bytes take two
    // blocks, 2097152 bytes.
    for (uint64_t done = 0; done < bytes && error == 0; done += block.size()) {
        DWORD moved = 0;
        // A write that succeeds but falls short leaves no error code, so it is reported as a full
        // disk.
        if (!WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &moved, nullptr))
            error = static_cast<int>(GetLastError());
        else if (moved != block.size())
            error = ERROR_DISK_FULL;
    }
    // The writes go through the system's cache, so an error from the device may first show here.
    if (error == 0 && !FlushFileBuffers(h)) {
        error = static_cast<int>(GetLastError());
        flushing = true;
    }
    CloseHandle(h);  // FILE_FLAG_DELETE_ON_CLOSE removes it
    return error;
}

// Completion ports are always there.
int os_request_engines(std::string&) {
    return 0;
}

std::string os_error_text(int error) {
    wchar_t* text = nullptr;
    // Windows allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are supplied for placeholders such
    // as %1.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out = n > 0 ? utf8_from_wide(std::wstring(text, n)) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a full stop and a line break, which would disturb a sentence
    // that the text is put into.
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (out.empty()) out = "system error " + std::to_string(error);
    return out;
}

std::string os_absolute(const std::string& path) {
    std::wstring in = wide_from_utf8(path);
    // With no buffer the call returns the size including the terminating null; the second call
    // returns the length without it. A result of need or more means that the path grew in between,
    // as when the current directory changed, and the input is returned as it was.
    DWORD need = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring out(need, L'\0');
    DWORD got = GetFullPathNameW(in.c_str(), need, out.data(), nullptr);
    if (got == 0 || got >= need) return path;
    out.resize(got);
    return utf8_from_wide(out);
}

// Either kind of slash at the end is kept, so "C:\" does not get a second one. dir must not be
// empty, since "\name" starts at the current drive's root.
std::string os_join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + name;
    return dir + "\\" + name;
}
