// The output file on Windows: a handle opened for its attributes alone tells a file from a
// directory, a device (NUL, CON) or a pipe; a probe file with FILE_FLAG_DELETE_ON_CLOSE tells
// whether this user may create one beside it. A reparse point (a link or a junction) at the name
// is never followed. The replacement writes NAME.<random>.part, flushes it and renames it through
// its own handle, which no other opener may delete meanwhile.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "output_file_os.h"
#include "utf8_path.h"

namespace {

// Sharing is granted for reading, writing and deletion, because an open that withholds a right
// already in use through another program's handle fails with a sharing violation.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(const std::string& text) {
    return utf8_path(text).wstring();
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
    } else if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Whoever made the link chose what would be written over.
        target.kind = output_kind::link;
    } else {
        target.kind = output_kind::replace;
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

namespace {

std::string name_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return path.size() == 2 && path[1] == ':' ? "" : path;
    return path.substr(slash + 1);
}

std::wstring in_folder(const std::string& parent, const std::wstring& name) {
    std::wstring folder = wide(parent);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/' && folder.back() != L':')
        folder += L'\\';
    return folder + name;
}

bool step_failed(replace_failure& failure, const char* step, DWORD error) {
    failure.kind = output_kind::unreachable;
    failure.step = step;
    failure.error = static_cast<int>(error);
    return false;
}

// What the name itself is, its reparse point not followed; h stays open for reading when read.
bool look(const std::wstring& path, bool read, HANDLE& h, replace_failure& failure, bool& exists) {
    exists = false;
    h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | (read ? GENERIC_READ : 0), SHARE_ALL,
                    nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (is_missing(error)) return true;
        return step_failed(failure, "looking at it", error);
    }
    exists = true;
    BY_HANDLE_FILE_INFORMATION info;
    output_kind kind = output_kind::replace;
    if (GetFileType(h) != FILE_TYPE_DISK)
        kind = output_kind::stream;
    else if (!GetFileInformationByHandle(h, &info))
        kind = output_kind::block_device;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        kind = output_kind::link;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        kind = output_kind::directory;
    if (kind == output_kind::replace) return true;
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    failure.kind = kind;
    return false;
}

bool read_old(HANDLE h, size_t bound, std::string& text, replace_failure& failure) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return step_failed(failure, "reading it", GetLastError());
    if (static_cast<unsigned long long>(size.QuadPart) > bound) {
        failure.kind = output_kind::replace;
        failure.size = size.QuadPart;
        return false;
    }
    // The size is looked at again as the bytes come: the file may grow meanwhile.
    std::vector<char> buffer(65536);
    while (true) {
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return step_failed(failure, "reading it", GetLastError());
        if (got == 0) return true;
        if (text.size() + got > bound) {
            failure.kind = output_kind::replace;
            failure.size = static_cast<long long>(text.size() + got);
            return false;
        }
        text.append(buffer.data(), got);
    }
}

// NAME.<8 hex digits>.part: the temporary names of this writer, and nothing else.
bool our_part(const std::wstring& entry, const std::wstring& name) {
    size_t n = name.size();
    if (entry.size() != n + 14 || _wcsnicmp(entry.c_str(), name.c_str(), n) != 0 ||
        entry[n] != L'.')
        return false;
    for (size_t i = n + 1; i < n + 9; ++i)
        if (!std::iswxdigit(entry[i])) return false;
    return _wcsicmp(entry.c_str() + n + 9, L".part") == 0;
}

bool delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// A writer's .part shares no deletion while its handle is open: one that opens for deletion was
// left by a writer that was killed.
void remove_stale_parts(const std::string& parent, const std::wstring& name) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(in_folder(parent, name + L".*.part").c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!our_part(found.cFileName, name)) continue;
        HANDLE h =
            CreateFileW(in_folder(parent, found.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                        SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
                0)
            delete_by_handle(h);
        CloseHandle(h);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// The NT form of a full path, which a rename through a handle takes.
std::wstring nt_path(const std::wstring& path) {
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(need, L'\0');
    DWORD got = need == 0 ? 0 : GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return path;
    full.resize(got);
    if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

// Renamed through the handle, so that nobody can take the file between the write and the
// rename; MoveFileEx with write-through where a file system takes no rename by handle.
DWORD rename_over(HANDLE& h, const std::wstring& part, const std::wstring& path) {
    std::wstring to = nt_path(path);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), info->FileName);
    if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return 0;
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError();
}

}  // namespace

bool os_output_replace(const output_target& target, size_t read_bound, const output_text& make,
                       replace_failure& failure) {
    failure = replace_failure{};
    std::wstring name = wide(name_of(target.path));
    std::wstring path = in_folder(target.parent, name);
    HANDLE h = INVALID_HANDLE_VALUE;
    bool exists = false;
    if (!look(path, read_bound > 0, h, failure, exists)) return false;
    std::string old;
    bool read = !exists || read_bound == 0 || read_old(h, read_bound, old, failure);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (!read) return false;
    std::string text = make(old);
    remove_stale_parts(target.parent, name);
    std::random_device random;
    std::wstring part;
    for (int attempt = 0; attempt < 32 && h == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t suffix[32];
        std::swprintf(suffix, 32, L".%08x.part", static_cast<unsigned>(random()));
        part = path + suffix;
        // No sharing of deletion: a clean-up of another writer cannot take it from under us.
        h = CreateFileW(part.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return step_failed(failure, "creating a temporary file beside it", GetLastError());
    }
    if (h == INVALID_HANDLE_VALUE)
        return step_failed(failure, "creating a temporary file beside it", ERROR_FILE_EXISTS);
    DWORD error = 0;
    const char* step = "writing it";
    for (size_t done = 0; done < text.size() && error == 0;) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        DWORD moved = 0;
        if (!WriteFile(h, text.data() + done, chunk, &moved, nullptr))
            error = GetLastError();
        else if (moved == 0)
            error = ERROR_WRITE_FAULT;
        done += moved;
    }
    // Flushed before it takes the name, so that after a power cut the name holds either file.
    if (error == 0 && !FlushFileBuffers(h)) {
        error = GetLastError();
        step = "flushing it to the device";
    }
    HANDLE again = INVALID_HANDLE_VALUE;
    bool refused = error == 0 && !look(path, false, again, failure, exists);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    if (error == 0 && !refused) {
        error = rename_over(h, part, path);
        step = "renaming it into place";
    }
    if (error != 0 || refused) {
        if (h == INVALID_HANDLE_VALUE || !delete_by_handle(h)) DeleteFileW(part.c_str());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return refused ? false : step_failed(failure, step, error);
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return true;
}
