// The output file on Windows: a handle opened for its attributes alone tells a file from a
// directory, a device (NUL, CON) or a pipe; a probe file with FILE_FLAG_DELETE_ON_CLOSE tells
// whether this user may create one beside it.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "output_file_os.h"
#include "utf8_path.h"

namespace {

// Sharing is granted for reading, writing and deletion, because an open that withholds a right
// already in use through another program's handle fails with a sharing violation.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(const std::string& text) {
    return utf8_path(text).wstring();
}

// u8string() gives char8_t units, so the bytes are copied one by one into the plain string.
std::string utf8(const std::wstring& text) {
    std::u8string bytes = std::filesystem::path(text).u8string();
    return std::string(bytes.begin(), bytes.end());
}

// Works on the text alone and never returns an empty string, which the probe name in
// os_output_writable relies on. "out.json" gives ".", "d\a.txt" gives "d", and a root keeps its
// slash: "C:\a.txt" has its slash at 2 and gives "C:\", since "C:" would mean the drive's current
// directory.
std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return path.size() == 2 && path[1] == ':' ? path : ".";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The name a link leads to, in the form a person types.
std::string final_name(HANDLE h, const std::string& fallback) {
    wchar_t name[32768];
    // On success n excludes the terminator; when the buffer is too small it is the size needed. So
    // 0 and anything from 32768 up both mean there is no usable name.
    DWORD n = GetFinalPathNameByHandleW(h, name, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= 32768) return fallback;
    std::wstring out(name, n);
    // The UNC form is tested first because it also begins with the shorter prefix.
    // "\\?\UNC\srv\share\f" loses 8 characters and becomes "\\srv\share\f"; "\\?\C:\f" loses 4 and
    // becomes "C:\f".
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0)
        out = L"\\\\" + out.substr(8);
    else if (out.rfind(L"\\\\?\\", 0) == 0)
        out = out.substr(4);
    return utf8(out);
}

// Decides from the parent's attributes what a name that could not be found means; error is the
// code that the failed open gave.
output_target missing(output_target target, DWORD error) {
    DWORD parent = GetFileAttributesW(wide(target.parent).c_str());
    if (parent == INVALID_FILE_ATTRIBUTES) {
        DWORD why = GetLastError();
        if (is_missing(why)) {
            target.kind = output_kind::no_parent;
        } else {
            target.kind = output_kind::unreachable;
            target.error = static_cast<int>(why);
        }
    } else if ((parent & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        target.kind = output_kind::parent_not_dir;
    } else if (error == ERROR_FILE_NOT_FOUND) {
        // Only here can the file be created: the parent is a directory and just the last name is
        // absent.
        target.kind = output_kind::create;
    } else {
        target.kind = output_kind::unreachable;
        target.error = static_cast<int>(error);
    }
    return target;
}

}  // namespace

output_target os_output_target(const std::string& path) {
    output_target target;
    target.path = path;
    target.parent = parent_of(path);
    // These attributes are those of a link itself, while CreateFileW below follows it; comparing
    // the two is what reveals a link.
    DWORD own = GetFileAttributesW(wide(path).c_str());
    // No access asked for: enough to look, and it opens a device or a file that another program
    // holds without sharing.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The console (CON) opens only for reading or writing, which tells its two ends apart.
    if (h == INVALID_HANDLE_VALUE && !is_missing(GetLastError()))
        h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // The link exists but the open that followed it found nothing.
        if (is_missing(error) && own != INVALID_FILE_ATTRIBUTES &&
            (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            target.kind = output_kind::dangling_link;
            return target;
        }
        if (is_missing(error)) return missing(target, error);
        target.kind = output_kind::unreachable;
        target.error = static_cast<int>(error);
        return target;
    }
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        target.kind = output_kind::stream;
    } else if (type != FILE_TYPE_DISK) {
        target.kind = output_kind::other;
    } else if (!GetFileInformationByHandle(h, &info)) {
        // A volume or a whole drive (\\.\C:, \\.\PhysicalDrive0) opens but is no file.
        target.kind = output_kind::block_device;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        target.kind = output_kind::directory;
    } else {
        target.kind = output_kind::replace;
        if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // From here the target is the file behind the link, so the checks in
            // os_output_writable look at that file and its directory, not at the link's.
            target.path = final_name(h, path);
            target.parent = parent_of(target.path);
        }
    }
    CloseHandle(h);
    return target;
}

// Returns 0 or a Windows error code, and leaves in where the path that the answer is about.
int os_output_writable(const output_target& target, std::string& where) {
    if (target.kind == output_kind::stream) {
        where = target.path;
        HANDLE h = CreateFileW(wide(target.path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
        CloseHandle(h);
        return 0;
    }
    if (target.kind == output_kind::replace) {
        // The probe below tests only the directory, so it would not notice a read-only file.
        DWORD attributes = GetFileAttributesW(wide(target.path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            where = target.path;
            return ERROR_ACCESS_DENIED;
        }
    }
    // Rights on Windows are best told by trying; the probe goes as its handle closes.
    where = target.parent;
    std::string probe = target.parent;
    // A parent such as "C:\" already ends in a separator, and "C:" must stay without one to keep
    // its meaning.
    if (probe.back() != '\\' && probe.back() != '/' && probe.back() != ':') probe += '\\';
    probe += "kvdiskbench-output-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    // CREATE_NEW fails if the name exists, so delete-on-close can only remove a file made here.
    HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(h);
    return 0;
}

// Opens what already exists, neither creating nor truncating it. On an error, part of the text may
// already have been written.
int os_output_write(const output_target& target, const std::string& text) {
    HANDLE h = CreateFileW(wide(target.path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    int error = 0;
    for (size_t done = 0; done < text.size() && error == 0;) {
        // Pieces of at most 1 MiB also keep the length within a DWORD: 2.5 MiB goes as 1, 1 and
        // 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        DWORD moved = 0;
        // A write that succeeds but moves nothing counts as an error, as the loop would otherwise
        // never end; a partial write continues from where it stopped.
        if (!WriteFile(h, text.data() + done, chunk, &moved, nullptr))
            error = static_cast<int>(GetLastError());
        else if (moved == 0)
            error = ERROR_WRITE_FAULT;
        done += moved;
    }
    CloseHandle(h);
    return error;
}
