// A new history on Linux: mkdir 0700 for each folder that is missing, open 0600 for the file.
#include "history_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace fs = std::filesystem;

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
