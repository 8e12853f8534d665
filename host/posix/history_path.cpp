// Where the history lives by default: the XDG data directory.
#include <cstdlib>
#include <filesystem>

#include "history_store.h"

// Takes an absolute XDG_DATA_HOME, else .local/share under HOME, and only builds the path.
std::string history_default_path() {
    namespace fs = std::filesystem;
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        // Without a usable HOME the path becomes relative to the working directory:
        // ./.local/share/kvdiskbench/history.sqlite.
        base = fs::path(home != nullptr && home[0] != '\0' ? home : ".") / ".local" / "share";
    }
    return (base / "kvdiskbench" / "history.sqlite").string();
}
