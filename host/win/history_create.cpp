// A new history on Windows: the folders only. The file that SQLite creates inherits the folder's
// access list, and the user's own application data is not open to other users.
#include "history_create.h"

std::error_code history_create_private(const std::filesystem::path& file) {
    std::error_code ec;
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    return ec;
}

// Windows gives the user's application data an access list of the user's alone, and a file's
// owner there says little about who may write it: nothing is refused here.
std::string history_file_refusal(const std::filesystem::path&) {
    return {};
}
