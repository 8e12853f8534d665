// A new history on Linux: mkdir 0700 for each folder that is missing, open 0600 for the file.
#include "history_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Prepares a place for a history file and judges whether one already there may be used. Creation
// climbs from the file's folder to the nearest one that exists, noting missing folders deepest
// first, then makes them in reverse so that a parent precedes its child. The file is created
// exclusively, so an existing one is left untouched and counts as success. The refusal check is
// separate and returns its reason as text, empty when it finds none.
std::error_code history_create_private(const fs::path& file) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path dir = file.parent_path(); !dir.empty() && !fs::exists(dir, ec);
         dir = dir.parent_path()) {
        if (ec) return ec;
        missing.push_back(dir);
        if (dir == dir.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        // Another process may make the same folder at the same moment.
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return {errno, std::generic_category()};
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? std::error_code()
                               : std::error_code(errno, std::generic_category());
    close(fd);
    return {};
}

namespace {

bool trusted(const struct stat& st) {
    // The user's own file passes whatever its mode; root's passes only without group or other
    // write: 0644 does, 0664 does not.
    if (st.st_uid == geteuid()) return true;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string untrusted(const std::string& name, const struct stat& st, const char* what) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string why = "'" + name + "'" + what;
    if (st.st_uid == 0)
        why += " belongs to root and others may write it (mode " + std::string(mode) + ")";
    else
        why += " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return why +
           "; a history is used only when it is this user's own, or root's and writable by root "
           "alone";
}

}  // namespace

std::string history_file_refusal(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::string name = file.string() + suffix;
        struct stat st;
        // A name that cannot be examined is skipped, so a history not yet created gives no
        // refusal.
        if (lstat(name.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (!trusted(st)) return untrusted(name, st, " is a symbolic link that");
            // The link itself was judged above; st now takes the target's data for the check
            // below.
            if (stat(name.c_str(), &st) != 0) continue;
        }
        if (!trusted(st)) return untrusted(name, st, "");
    }
    return {};
}
