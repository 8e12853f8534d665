// A build without SQLite keeps no history: every call says so.
#include "history_store.h"

#include <cstdlib>

namespace {

store_result unavailable() {
    return store_result{store_status::unavailable, "this build of kvdiskbench keeps no history"};
}

}  // namespace

std::string history_default_path() {
    // Without LOCALAPPDATA the path starts at the current directory: .\kvdiskbench\history.sqlite.
    const char* base = std::getenv("LOCALAPPDATA");
    return std::string(base != nullptr ? base : ".") + "\\kvdiskbench\\history.sqlite";
}

store_result history_open(const std::string& path, history_store& store) {
    // The path is recorded although the open reports failure, so store.path names the requested
    // place whatever the status says.
    store.path = path;
    return unavailable();
}

void history_close(history_store& store) { store.db = nullptr; }

store_result history_save(history_store&, run_record&) { return unavailable(); }

store_result history_list(history_store&, std::vector<history_entry>& out) {
    // Emptied before failing, so a caller that reuses its vector finds no entries from an earlier
    // call.
    out.clear();
    return unavailable();
}

store_result history_get(history_store&, int64_t, run_record&) { return unavailable(); }

store_result history_delete(history_store&, int64_t) { return unavailable(); }
