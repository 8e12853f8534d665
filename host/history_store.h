// Past runs kept in one SQLite file. Every call returns a status with a message; nothing throws.
#ifndef KVDISKBENCH_HISTORY_STORE_H
#define KVDISKBENCH_HISTORY_STORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "round_manifest.h"
#include "run_record.h"

struct sqlite3;

enum class store_status {
    ok,
    not_found,  // no run with that id
    damaged,    // not a readable database
    foreign,    // a database, but not a history file of this program
    too_new,    // written by a newer version of this program
    busy,       // another process held the file for longer than the busy timeout
    io_error,   // the file or its directory could not be created, read or written
    missing,    // a read-only opening found no file
    invalid,    // a stored record could not be read
    duplicate,  // a run with that uid is stored already
};

// A run id as a person types it: a whole number from 1, nothing around it.
bool run_id_parse(const std::string& text, int64_t& id);

struct store_result {
    store_status status = store_status::ok;
    std::string message;  // for a person, names the file; empty when ok
    bool ok() const { return status == store_status::ok; }
};

// The schema version this build writes; older files are migrated on open.
constexpr int HISTORY_SCHEMA = 7;

// One open file. Its calls come from one thread at a time; a host that saves from one thread and
// lists from another opens one store for each (the file itself may be shared by any number).
struct history_store {
    sqlite3* db = nullptr;
    std::string path;
    // A read-only opening of a file that holds no runs yet (an empty database): nothing to read.
    bool empty = false;
    // A file up to this size is checked whole when it is opened. The check reads every page,
    // which at the millions of runs that schedules collect takes minutes; a larger file is
    // checked page by page as SQLite reads it, and a command that meets a damaged page is
    // refused with damaged and writes nothing.
    int64_t full_check_bytes = int64_t{128} << 20;
};

// One line of the list: enough to tell runs apart without loading their passes.
struct history_entry {
    int64_t id = 0;
    std::string uid;
    std::string label;  // empty when the run was given none
    std::string host;   // the host's own name, from the record
    std::string started_utc;
    std::string device;
    std::string fs_type;
    std::string dir;
    int size_mib = 0;
    int passes = 0;
    run_outcome outcome = run_outcome::done;
    std::vector<test_summary> summary;
    std::string round;           // the fleet round, empty when none
    std::string dir_resolved{};  // from the record; empty when it has none
    std::string fingerprint{};   // the record's fingerprint digest
};

// $XDG_DATA_HOME/kvdiskbench/history.sqlite (~/.local/share when unset), or
// %LOCALAPPDATA%\kvdiskbench\history.sqlite on Windows.
std::string history_default_path();

// Opens the file, creating it and its directory on first use. A file that is damaged or not
// ours is refused and left untouched.
store_result history_open(const std::string& path, history_store& store);
// Opens an existing file for reading only: it works on a read-only file or volume and never
// creates a file or a directory. A file of an older schema is migrated first, which needs write
// access; without it the refusal says so.
store_result history_open_read_only(const std::string& path, history_store& store);
void history_close(history_store& store);

// How a host opens the history for a command.
enum class history_access {
    read,    // as history_open_read_only: nothing is ever created or written
    change,  // an existing file, for writing; a missing file is not created
    keep,    // as history_open: created on first use
};
// Opens path, or history_default_path() when path is empty: the one place that rule is kept.
store_result history_open_at(const std::string& path_or_empty, history_access access,
                             history_store& store);

// Stores the record and sets record.id (and record.uid when it had none). A record whose uid is
// stored already is refused with duplicate.
store_result history_save(history_store& store, run_record& record);

// Which runs a query takes; every part that is set must hold.
struct history_filter {
    std::vector<int64_t> ids;
    std::string name_glob;     // matched against the label, or the host name when there is none
    std::string round;         // of this fleet round
    std::string fingerprint;   // with this fingerprint digest
    std::string label;         // given exactly this label
    std::string since_utc;     // started at or after: "2026-12-24" or "2026-12-24T10:00:00Z"
    bool last_import = false;  // the runs that the latest import named, new or already stored
    int64_t limit = -1;        // -1: all
    int64_t offset = 0;
};

// Newest first.
store_result history_list(history_store& store, std::vector<history_entry>& out);
store_result history_query(history_store& store, const history_filter& filter,
                           std::vector<history_entry>& out);
store_result history_count(history_store& store, const history_filter& filter, int64_t& count);

// Stores many records in one transaction. added[i] tells whether records[i] was new (false: its
// uid was stored already, and it was left as it is). Every record is named by the import, so
// that a filter with last_import finds them all.
struct import_outcome {
    int64_t import_id = 0;
    std::vector<bool> added;
    std::vector<int64_t> ids;  // the stored run of each record, new or not
};
// The rounds' manifests are kept in the same transaction; a round imported again takes the newer
// manifest's hosts.
store_result history_import(history_store& store, std::vector<run_record>& records,
                            import_outcome& out, const std::vector<round_manifest>& rounds = {});

// The newest round by its start (the manifest's, else its first run's); empty when none.
store_result history_latest_round(history_store& store, std::string& round);
// The manifest kept for round; found is false when none was imported.
store_result history_round(history_store& store, const std::string& round, round_manifest& out,
                           bool& found);

// Where a run's directory lived, for telling runs on shared storage apart.
struct run_storage {
    int64_t id = 0;
    std::string mount_source;
    std::vector<std::string> serials;  // of the devices beneath it that report one
};
store_result history_storage(history_store& store, const std::vector<int64_t>& ids,
                             std::vector<run_storage>& out);
store_result history_get(history_store& store, int64_t id, run_record& out);
store_result history_delete(history_store& store, int64_t id);

// Which old runs a pruning removes.
struct prune_request {
    std::string before_utc;  // runs started before this moment ("2026-12-24T10:00:00Z")
    // The newest run of each label (or host name, for a run without one) and directory stays,
    // however old, so that a place measured rarely keeps its last figures.
    bool keep_newest = true;
    bool vacuum = false;  // give the freed pages back to the file system
};
struct prune_outcome {
    int64_t removed = 0;
    int64_t kept = 0;  // the runs left in the file
};
// Removes the runs and their passes in one transaction: all of them or, on a failure, none.
store_result history_prune(history_store& store, const prune_request& request, prune_outcome& out);

#endif
