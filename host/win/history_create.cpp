// A new history on Windows: the folders only. The file that SQLite creates inherits the folder's
// access list, and the user's own application data is not open to other users.
#include "history_create.h"

std::error_code history_create_private(const std::filesystem::path& file) {
    std::error_code ec;
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    return ec;
}
