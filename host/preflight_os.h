// The operating-system side of the checks before starting: one definition per platform.
#ifndef KVDB_HOST_PREFLIGHT_OS_H
#define KVDB_HOST_PREFLIGHT_OS_H

#include <cstdint>
#include <string>

enum class entry_kind { missing, directory, regular, symlink, fifo, socket, device, other };

struct entry_info {
    entry_kind kind = entry_kind::missing;
    int error = 0;           // the system's error when the entry could not be looked at
    uint64_t allocated = 0;  // bytes the entry occupies on its volume
    bool foreign = false;    // owned by a user other than this process's
    std::string owner;       // that user's name (its number when it has none)
};

// Follows symbolic links when follow is true; a missing entry is kind missing with error 0.
entry_info os_entry(const std::string& path, bool follow);
// True when a path component before the last one is not a directory (ENOTDIR and its kin).
bool os_error_is_not_directory(int error);
// True for the error of a volume mounted read-only (EROFS and its kin).
bool os_error_is_read_only(int error);
// True for the error of a full volume or an exhausted quota (ENOSPC, EDQUOT and their kin).
bool os_error_is_no_space(int error);
// 0 when this user may create files in dir, else the system's error.
int os_dir_writable(const std::string& dir);

struct space_info {
    bool known = false;  // false for file systems that do not report a size (ramfs)
    uint64_t free_bytes = 0;
};
space_info os_free_space(const std::string& dir);

enum class lock_state { free, held, unopenable };
// Tries once to take the test file as a starting run would; error is set for unopenable.
lock_state os_try_lock(const std::string& path, int& error);
void os_sleep_ms(int ms);

// What identifies a file while it keeps its place and its contents: its device and inode (the
// volume's serial number and the file's index on Windows) and its size. A final link is not
// followed.
struct file_identity {
    bool present = false;
    int error = 0;  // the system's error when it could not be looked at; 0 when it is missing
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t size = 0;
};
file_identity os_file_identity(const std::string& path);

enum class claim_state { taken, held, unsupported };
// Takes this process's claim on the directory dir, which no other process can take while handle
// stays open; unsupported when the file system cannot hold one (error says why).
claim_state os_claim_take(const std::string& dir, intptr_t& handle, int& error);
void os_claim_release(intptr_t handle);

enum class probe_state { accepted, refused, uncreatable, failed };
// Writes and reads one block with unbuffered, write-through I/O in a temporary file in dir, and
// removes the file again.
probe_state os_direct_probe(const std::string& dir, int& error);

// Writes bytes (in whole MiB) to a temporary file in dir through the page cache, syncs it and
// removes it again: 0 when all of it was written, else the system's error (a short write counts
// as a full volume's); flushing tells whether the sync was what failed.
int os_space_probe(const std::string& dir, uint64_t bytes, bool& flushing);
// True for the error of a device that failed a request (EIO and its kin); its short name, such
// as "EIO".
bool os_error_is_io(int error);
std::string os_error_name(int error);

// 0 when the kernel lets this process queue requests in at least one of the ways the library
// uses, else the system's error of the last way tried.
int os_request_engines(std::string& names);

std::string os_error_text(int error);
std::string os_absolute(const std::string& path);
std::string os_join(const std::string& dir, const std::string& name);

#endif
