// The history in SQLite: WAL so that readers and a writer do not block each other, a busy
// timeout so that two writers take turns, and an application id so that a file that is not ours
// is recognised and left alone.
#include "history_store.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#include "history_create.h"
#include "json_bounded.h"
#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;

// prepare_schema writes this value into the file header and check_identity compares it, so
// changing it would make existing histories with tables come back as foreign.
constexpr int APPLICATION_ID = 0x4B564442;  // "KVDB"
// Used twice: as SQLite's own busy timeout on the connection, and as the deadline of the retry
// loop in use_write_ahead_log, which SQLite's timeout does not cover.
constexpr int BUSY_TIMEOUT_MS = 15000;

// The first schema: the record (without its passes) as JSON, and the passes' reports as written.
constexpr const char* SCHEMA_1 = R"(
CREATE TABLE runs(id INTEGER PRIMARY KEY AUTOINCREMENT, started_utc TEXT NOT NULL,
                  record TEXT NOT NULL);
CREATE TABLE passes(run_id INTEGER NOT NULL, pass INTEGER NOT NULL, report TEXT NOT NULL,
                    PRIMARY KEY(run_id, pass));
)";

// The second adds what the list shows, so that listing does not read whole records.
constexpr const char* SCHEMA_2_COLUMNS = R"(
ALTER TABLE runs ADD COLUMN device TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN fs_type TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN dir TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN size_mb INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN pass_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN outcome TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN summary TEXT NOT NULL DEFAULT '[]';
)";

// The third: a uid per run, so that a record imported twice is stored once; the name the run was
// given and its host, for fleets; and which runs each import named.
constexpr const char* SCHEMA_3_COLUMNS = R"(
ALTER TABLE runs ADD COLUMN uid TEXT;
ALTER TABLE runs ADD COLUMN label TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN host TEXT NOT NULL DEFAULT '';
CREATE TABLE imports(id INTEGER PRIMARY KEY AUTOINCREMENT, at_utc TEXT NOT NULL);
CREATE TABLE import_runs(import_id INTEGER NOT NULL, run_id INTEGER NOT NULL,
                         PRIMARY KEY(import_id, run_id));
)";
// Run by migrate_2_to_3 after its loop has given the rows their uids. Building the unique index
// fails if two rows share a uid, which is why that loop replaces a taken one. From then on the
// index is what lets insert_run report a duplicate.
constexpr const char* SCHEMA_3_INDEXES = R"(
CREATE UNIQUE INDEX runs_uid ON runs(uid);
CREATE INDEX runs_started ON runs(started_utc, id);
)";

// The fourth: the fleet round a run belongs to, so that a round is found without reading records.
constexpr const char* SCHEMA_4 = R"(
ALTER TABLE runs ADD COLUMN round TEXT NOT NULL DEFAULT '';
CREATE INDEX runs_round ON runs(round, started_utc) WHERE round <> '';
)";

// The fifth: what pruning and deleting look up, so that they do not read every run at a million
// runs: a run's imports, and the runs of each label (or host) and directory by age; and the
// number of runs, kept as they come and go, as counting a million of them takes a tenth of a
// second that the page's every look at the history would wait for.
constexpr const char* SCHEMA_5 = R"(
CREATE INDEX import_runs_run ON import_runs(run_id);
CREATE INDEX runs_name_dir ON runs((CASE WHEN label <> '' THEN label ELSE host END), dir,
                                   started_utc, id);
CREATE TABLE run_total(n INTEGER NOT NULL);
INSERT INTO run_total SELECT count(*) FROM runs;
CREATE TRIGGER runs_added AFTER INSERT ON runs BEGIN UPDATE run_total SET n = n + 1; END;
CREATE TRIGGER runs_removed AFTER DELETE ON runs BEGIN UPDATE run_total SET n = n - 1; END;
)";

// The sixth: the manifests of fleet rounds, so that a report names the hosts without a result.
constexpr const char* SCHEMA_6 = R"(
CREATE TABLE rounds(round TEXT PRIMARY KEY, started_utc TEXT NOT NULL, import_id INTEGER NOT NULL);
CREATE TABLE round_hosts(round TEXT NOT NULL, name TEXT NOT NULL, state TEXT NOT NULL,
                         why TEXT NOT NULL, PRIMARY KEY(round, name));
CREATE INDEX rounds_started ON rounds(started_utc);
)";

// The seventh: each run's fingerprint digest, so that the runs comparable with one are found by an
// index at any size of history.
constexpr const char* SCHEMA_7 = R"(
ALTER TABLE runs ADD COLUMN fingerprint TEXT NOT NULL DEFAULT '';
CREATE INDEX runs_fingerprint ON runs(fingerprint, started_utc) WHERE fingerprint <> '';
)";

// Puts the file's path in front, so callers pass only what went wrong. Results about a single
// run's id or uid are built without it.
store_result fail(store_status status, const history_store& store, const std::string& what) {
    return store_result{status, "history file " + store.path + ": " + what};
}

// Extended codes keep the primary code in their low byte, so the mask folds them together: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, SQLITE_BUSY. Everything not named here becomes io_error, and
// that is the one status on which history_open_read_only goes on to its next way of opening.
store_status status_of(int code) {
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return store_status::busy;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return store_status::damaged;
        default:
            return store_status::io_error;
    }
}

// u8string gives UTF-8 on every platform but as char8_t, so the bytes are copied one by one into
// an ordinary string.
std::string utf8_text(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The unit changes at 1 MiB: 1536 bytes read "1.5 KiB" and 1048576 read "1.0 MiB". The buffer is
// larger than the longest text a 64-bit count can give.
std::string space_text(uintmax_t bytes) {
    char text[32];
    if (bytes < (uintmax_t{1} << 20))
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// A volume out of room fails SQLite in more than one way: SQLITE_FULL, or a disk I/O error when
// its shared-memory or journal file cannot grow (with little room left, before a page is
// written); the system's own error tells them apart.
bool volume_full(const history_store& store, int code) {
    if ((code & 0xFF) == SQLITE_FULL) return true;
    int system = sqlite3_system_errno(store.db);
#ifdef _WIN32
    return system == ERROR_DISK_FULL || system == ERROR_HANDLE_DISK_FULL;
#else
    return system == ENOSPC || system == EDQUOT;
#endif
}

// The full volume named with the room left on it, SQLite's own words after.
std::string full_volume_text(const history_store& store, const std::string& sqlite_words) {
    // Uses only store.path and not the connection, so history_open can call it before the database
    // is open.
    std::error_code ec;
    // Made absolute first because a bare name such as "runs.db" has no parent path, and the space
    // could not be asked for.
    fs::path dir = fs::absolute(utf8_path(store.path), ec).parent_path();
    fs::space_info space = fs::space(dir, ec);
    // ec now holds the outcome of fs::space. If that failed, the free room is left out and the
    // rest of the message still stands.
    std::string room =
        ec ? std::string()
           : ", " + space_text(space.available) + " free in '" + utf8_text(dir) + "'";
    return "the volume that holds it is full" + room + " (" + sqlite_words + ")";
}

// Reads the connection's last error, so it has to be called before any other SQLite call replaces
// that error. Callers therefore build the result first and roll back, close or unregister
// afterwards.
store_result sql_fail(const history_store& store, const std::string& doing) {
    int code = sqlite3_extended_errcode(store.db);
    // Tested first, as a full volume can also show up as a general I/O error, whose own words
    // would not tell the user that room is what is lacking.
    if (volume_full(store, code))
        return fail(store_status::io_error, store,
                    full_volume_text(store, doing + ": " + sqlite3_errmsg(store.db)));
    std::string text = doing + ": " + sqlite3_errmsg(store.db);
    if (status_of(code) == store_status::damaged)
        text += "; the file is damaged or not a database and was left as it is";
    return fail(status_of(code), store, text);
}

// One prepared statement, finalised on every path.
struct statement {
    sqlite3_stmt* s = nullptr;
    // A statement that does not compile leaves s null, which the bool conversion reports, and the
    // reason stays in the connection for sql_fail. Only the first statement of the text is
    // compiled; texts with several go through exec.
    statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    // Finalising a null statement does nothing, so a failed prepare needs no special case.
    ~statement() { sqlite3_finalize(s); }
    // A copy would finalise the same handle a second time.
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;
    explicit operator bool() const { return s != nullptr; }
};

// The text is copied because SQLite's pointer is valid only until the next step, reset or finalise
// of the statement. SQL NULL becomes an empty string, so callers cannot tell the two apart.
std::string column_text(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// Runs all the statements in the text in turn and stops at the first that fails. Those before it
// have taken effect, so schema texts are run inside a transaction that can be rolled back.
bool exec(history_store& store, const char* sql) {
    return sqlite3_exec(store.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Takes the first column of the first row of any query, so it also serves for the count of tables
// in check_identity. On failure value keeps what it held.
bool pragma_int(history_store& store, const char* sql, int& value) {
    statement st(store.db, sql);
    if (!st || sqlite3_step(st.s) != SQLITE_ROW) return false;
    value = sqlite3_column_int(st.s, 0);
    return true;
}

// Builds the summary column: one object a test, each figure as an array in the order best, median,
// min, max. stats_of reads those by position, so the order must change in both places or not at
// all, and stored rows keep the old one.
std::string summary_json(const run_record& record) {
    nlohmann::json list = nlohmann::json::array();
    for (const test_summary& s : record.summary)
        list.push_back({{"test", s.test},
                        {"measured", s.measured},
                        {"mbps", {s.mbps.best, s.mbps.median, s.mbps.min, s.mbps.max}},
                        {"iops", {s.iops.best, s.iops.median, s.iops.min, s.iops.max}},
                        {"lat_us", {s.lat_us.best, s.lat_us.median, s.lat_us.min, s.lat_us.max}}});
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Goes by position, matching summary_json. A short array or an element that is not a number
// throws, which summary_from turns into a false result.
figure_stats stats_of(const nlohmann::json& j) {
    return figure_stats{j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>(),
                        j.at(3).get<double>()};
}

// Reads back what summary_json wrote; the column default '[]' gives success with no tests. On
// false, out may already hold the entries before the unreadable one, so callers must not use it.
bool summary_from(const std::string& text, std::vector<test_summary>& out) {
    // With exceptions switched off, text that is not JSON gives a discarded value, which fails the
    // array test like any other wrong type.
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return false;
    try {
        for (const auto& j : list)
            out.push_back(test_summary{j.at("test").get<int>(), j.at("measured").get<int>(),
                                       stats_of(j.at("mbps")), stats_of(j.at("iops")),
                                       stats_of(j.at("lat_us"))});
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

store_result too_new(const history_store& store, int version) {
    return fail(store_status::too_new, store,
                "written by a newer version of kvdiskbench (schema " + std::to_string(version) +
                    ", this one knows up to " + std::to_string(HISTORY_SCHEMA) +
                    "); it was left as it is");
}

// Reads a stored record with its passes, in pass order.
store_result load_record(history_store& store, int64_t id, run_record& out) {
    // The migrations call this while the file is still in an older layout, so it may only use the
    // columns of the first schema: the record and the passes. A column added later would break the
    // upgrade of old files.
    statement run(store.db, "SELECT record FROM runs WHERE id = ?");
    if (!run) return sql_fail(store, "reading run " + std::to_string(id));
    sqlite3_bind_int64(run.s, 1, id);
    int step = sqlite3_step(run.s);
    if (step == SQLITE_DONE)
        return store_result{store_status::not_found, "no run with id " + std::to_string(id)};
    if (step != SQLITE_ROW) return sql_fail(store, "reading run " + std::to_string(id));
    // Filled in a local record and moved to out at the very end, so a failure leaves the caller's
    // record untouched.
    run_record record;
    host_status read = run_record_from_json(column_text(run.s, 0), record);
    if (!read.ok())
        return fail(store_status::invalid, store, "run " + std::to_string(id) + ": " + read.error);
    statement passes(store.db, "SELECT report FROM passes WHERE run_id = ? ORDER BY pass");
    if (!passes) return sql_fail(store, "reading passes");
    sqlite3_bind_int64(passes.s, 1, id);
    // The passes table is the only source of the reports; anything the JSON brought along is
    // dropped so that no pass appears twice.
    record.passes.clear();
    while ((step = sqlite3_step(passes.s)) == SQLITE_ROW) {
        // Appended before it is checked, so the check gets its position counted from zero: after
        // the first report the size is 1 and the index 0.
        record.passes.push_back(column_text(passes.s, 0));
        // A history file may come from elsewhere: its passes are read as the record is.
        host_status pass = run_record_pass_check(record.passes.back(), record.passes.size() - 1);
        if (!pass.ok())
            return fail(store_status::invalid, store,
                        "run " + std::to_string(id) + ": " + pass.error);
    }
    if (step != SQLITE_DONE) return sql_fail(store, "reading passes");
    record.id = id;
    // Comes after the passes are in place and the record is otherwise complete. migrate_1_to_2
    // relies on this call, as it writes the record's summary into the list column straight after
    // loading.
    run_record_summarise(record);
    out = std::move(record);
    return store_result{};
}

// Fills the columns of the second schema for a row that exists already. insert_run writes the same
// columns for a new row, so a change in how one is derived has to be made in both.
store_result fill_list_columns(history_store& store, int64_t id, const run_record& record) {
    statement st(store.db,
                 "UPDATE runs SET device = ?, fs_type = ?, dir = ?, size_mb = ?, pass_count = ?, "
                 "outcome = ?, summary = ? WHERE id = ?");
    if (!st) return sql_fail(store, "preparing the list columns");
    std::string device = volume_device_text(record.volume);
    std::string summary = summary_json(record);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the strings need not outlive the
    // statement. The outcome's name below is bound as SQLITE_STATIC instead and so must stay valid
    // until the step.
    sqlite3_bind_text(st.s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 2, record.volume.fs_type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 3, record.settings.dir.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st.s, 4, record.settings.size_mib);
    sqlite3_bind_int(st.s, 5, static_cast<int>(record.passes.size()));
    sqlite3_bind_text(st.s, 6, run_outcome_name(record.outcome), -1, SQLITE_STATIC);
    sqlite3_bind_text(st.s, 7, summary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 8, id);
    if (sqlite3_step(st.s) != SQLITE_DONE) return sql_fail(store, "writing the list columns");
    return store_result{};
}

// Every stored run's id, for a migration that rewrites each run (or those the SQL chooses).
bool stored_ids(history_store& store, std::vector<int64_t>& ids,
                const char* sql = "SELECT id FROM runs") {
    // The ids are collected first and the SELECT is finished before the caller updates rows, so no
    // update touches the table while it is being walked.
    statement st(store.db, sql);
    if (!st) return false;
    while (sqlite3_step(st.s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st.s, 0));
    return true;
}

// The new columns start with their defaults and are then filled from each loaded record. One
// unreadable run fails the whole migration, and prepare_schema rolls it back to the old layout.
store_result migrate_1_to_2(history_store& store) {
    std::vector<int64_t> ids;
    if (!exec(store, SCHEMA_2_COLUMNS) || !stored_ids(store, ids))
        return sql_fail(store, "migrating to schema 2");
    for (int64_t id : ids) {
        run_record record;
        store_result loaded = load_record(store, id, record);
        if (!loaded.ok()) return loaded;
        store_result filled = fill_list_columns(store, id, record);
        if (!filled.ok()) return filled;
    }
    return store_result{};
}

// Gives every run a uid, then builds the indexes. The stored JSON is not rewritten, so from here
// on the uid column counts and not the uid inside the record.
store_result migrate_2_to_3(history_store& store) {
    std::vector<int64_t> ids;
    if (!exec(store, SCHEMA_3_COLUMNS) || !stored_ids(store, ids))
        return sql_fail(store, "migrating to schema 3");
    // Prepared only after the columns were added, since a statement naming uid would not compile
    // before that.
    statement taken(store.db, "SELECT 1 FROM runs WHERE uid = ?");
    statement update(store.db, "UPDATE runs SET uid = ?, host = ?, label = ? WHERE id = ?");
    if (!taken || !update) return sql_fail(store, "migrating to schema 3");
    for (int64_t id : ids) {
        run_record record;
        store_result loaded = load_record(store, id, record);
        if (!loaded.ok()) return loaded;
        // Derived from the content, so that importing the same record again, which derives its uid
        // the same way, finds this run.
        if (record.uid.empty()) record.uid = run_record_content_uid(record);
        // Two stored runs that measured exactly the same would share a content uid.
        sqlite3_bind_text(taken.s, 1, record.uid.c_str(), -1, SQLITE_TRANSIENT);
        // With two equal runs, the first stores the content uid, the second finds it in the table
        // and gets a new one. Without this the unique index could not be built.
        if (sqlite3_step(taken.s) == SQLITE_ROW) record.uid = run_record_new_uid();
        // A statement that has returned a row must be reset before it is bound again, or the next
        // bind is refused.
        sqlite3_reset(taken.s);
        sqlite3_bind_text(update.s, 1, record.uid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update.s, 2, record.host.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update.s, 3, record.label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update.s, 4, id);
        if (sqlite3_step(update.s) != SQLITE_DONE) return sql_fail(store, "migrating to schema 3");
        sqlite3_reset(update.s);
    }
    if (!exec(store, SCHEMA_3_INDEXES)) return sql_fail(store, "migrating to schema 3");
    return store_result{};
}

// The digest of a record's fingerprint from the few fields it is made of, as the SQL below takes
// them from the record: [digest, devices, fs_type, os, library_version, size_mb, test_mask,
// duration_s]. NULL when one is not of its type; that run is then read whole, as a load reads it.
void fingerprint_of_fields(sqlite3_context* context, int, sqlite3_value** values) {
    using json = nlohmann::json;
    // json_extract with several paths returns one JSON array, with null in the place of each path
    // the record does not have.
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    json f;
    // The size must match the number of paths in the UPDATE of migrate_6_to_7. Adding a path there
    // without changing this would send every run down the slow way.
    if (text == nullptr || !json_parse_bounded(text, f).ok() || !f.is_array() || f.size() != 8)
        return sqlite3_result_null(context);
    // A null or absent field passes and leaves the text empty, while a value of another type
    // fails.
    auto text_of = [](const json& v, std::string& out) {
        if (v.is_string()) out = v.get<std::string>();
        return v.is_null() || v.is_string();
    };
    // Range is tested before the conversion, as get<int> would narrow silently: 3000000000 is
    // above 2147483647 and is turned down. Unsigned values are compared as unsigned, because the
    // largest ones would turn negative when read as int64_t. Unlike a text, an absent number
    // fails.
    auto int_of = [](const json& v, int& out) {
        if (!v.is_number_integer()) return false;
        if (v.is_number_unsigned() ? v.get<uint64_t>() > INT32_MAX
                                   : v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)
            return false;
        out = v.get<int>();
        return true;
    };
    std::string digest;
    if (!text_of(f[0], digest)) return sqlite3_result_null(context);
    run_record r;
    // No device list at all counts as an empty one. typed stays in the loop condition, so the
    // first device that does not fit ends it.
    bool typed = f[1].is_null() || f[1].is_array();
    for (size_t i = 0; typed && f[1].is_array() && i < f[1].size(); ++i) {
        const json& d = f[1][i];
        block_device device;
        // An absent key is read as null, which text_of accepts, so a device without a vendor or
        // serial is still usable.
        typed = d.is_object() && text_of(d.value("model", json()), device.model) &&
                text_of(d.value("vendor", json()), device.vendor) &&
                text_of(d.value("serial", json()), device.serial);
        r.volume.devices.push_back(std::move(device));
    }
    typed = typed && text_of(f[2], r.volume.fs_type) && text_of(f[3], r.host.os) &&
            text_of(f[4], r.library_version) && int_of(f[5], r.settings.size_mib) &&
            int_of(f[6], r.settings.test_mask) && int_of(f[7], r.settings.duration_s);
    // Tested before the stored digest is used, so a record with a digest but one field of the
    // wrong type is still read whole.
    if (!typed) return sqlite3_result_null(context);
    // A digest already in the record is kept as it stands; only a record without one has it
    // computed from the other seven fields.
    if (digest.empty()) digest = run_fingerprint_of(r, fingerprint_extras{}).digest;
    sqlite3_result_text(context, digest.c_str(), -1, SQLITE_TRANSIENT);
}

// Runs stored before fingerprints get the one their record gives. SQL takes the fields from each
// record, as reading a million whole records and their passes took minutes; a run whose record
// it cannot take them from is read whole.
store_result migrate_6_to_7(history_store& store) {
    // Two passes over the runs: the UPDATE fills what SQL can take from the records, and whatever
    // is still '' afterwards is loaded in full. The column has to exist before either.
    if (!exec(store, SCHEMA_7)) return sql_fail(store, "migrating to schema 7");
    constexpr const char* FUNCTION = "kv_fingerprint_of_fields";
    // Registered for this one UPDATE and removed right after. The name is spelled out again inside
    // the SQL, so both must be changed together.
    if (sqlite3_create_function(store.db, FUNCTION, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                fingerprint_of_fields, nullptr, nullptr) != SQLITE_OK)
        return sql_fail(store, "migrating to schema 7");
    // The function's NULL becomes '' through coalesce, the mark by which the second pass finds the
    // run. json_valid keeps json_extract away from text that is not JSON, which would otherwise
    // fail the UPDATE for all runs.
    bool filled =
        exec(store,
             "UPDATE runs SET fingerprint = coalesce(kv_fingerprint_of_fields(json_extract("
             "record, '$.fingerprint.digest', '$.volume.devices', '$.volume.fs_type', "
             "'$.host.os', '$.library_version', '$.settings.size_mb', "
             "'$.settings.test_mask', '$.settings.duration_s')), '') "
             "WHERE json_valid(record)");
    // The failure is put into words before the function is unregistered, since that call would
    // replace the connection's last error.
    store_result failed = filled ? store_result{} : sql_fail(store, "migrating to schema 7");
    sqlite3_create_function(store.db, FUNCTION, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    if (!failed.ok()) return failed;
    // What is left: runs whose fields did not fit, and those whose record is not valid JSON.
    // load_record reports the latter as invalid, which ends the migration with the run named.
    std::vector<int64_t> ids;
    if (!stored_ids(store, ids, "SELECT id FROM runs WHERE fingerprint = ''"))
        return sql_fail(store, "migrating to schema 7");
    statement update(store.db, "UPDATE runs SET fingerprint = ? WHERE id = ?");
    if (!update) return sql_fail(store, "migrating to schema 7");
    for (int64_t id : ids) {
        run_record record;
        store_result loaded = load_record(store, id, record);
        if (!loaded.ok()) return loaded;
        sqlite3_bind_text(update.s, 1, record.fingerprint.digest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update.s, 2, id);
        if (sqlite3_step(update.s) != SQLITE_DONE) return sql_fail(store, "migrating to schema 7");
        sqlite3_reset(update.s);
    }
    return store_result{};
}

// The statements that store a run, prepared once for any number of runs.
struct run_inserter {
    statement run;
    statement pass;
    // Needs the current schema, as it names the columns of all versions. On an older layout the
    // first statement does not compile and the bool conversion gives false.
    explicit run_inserter(sqlite3* db)
        : run(db,
              "INSERT INTO runs(started_utc, record, device, fs_type, dir, size_mb, pass_count, "
              "outcome, "
              "summary, uid, label, host, round, fingerprint) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, "
              "?, ?)"),
          pass(db, "INSERT INTO passes(run_id, pass, report) VALUES(?, ?, ?)") {}
    // Has to be tested before the first insert_run, which binds and steps both statements without
    // looking at them.
    explicit operator bool() const { return run && pass; }
};

// Stores one run and its passes inside the caller's transaction. It starts and ends none itself:
// after a failure part of the run may be written, and the caller has to roll back. id is set only
// when the runs row was added.
store_result insert_run(history_store& store, run_inserter& ins, const run_record& record,
                        int64_t& id) {
    // The JSON is written from a copy without passes and id: the reports go to their own table and
    // the id comes from the row. The columns are still taken from the full record, as the copy
    // would give a pass count of 0.
    run_record stored = record;
    stored.passes.clear();
    stored.id = 0;
    std::string json = run_record_to_json(stored, -1);
    std::string device = volume_device_text(record.volume);
    std::string summary = summary_json(record);
    sqlite3_stmt* s = ins.run.s;
    sqlite3_bind_text(s, 1, record.started_utc.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, json.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, device.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, record.volume.fs_type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, record.settings.dir.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 6, record.settings.size_mib);
    sqlite3_bind_int(s, 7, static_cast<int>(record.passes.size()));
    sqlite3_bind_text(s, 8, run_outcome_name(record.outcome), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 9, summary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 10, record.uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 11, record.label.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 12, record.host.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 13, record.round.c_str(), -1, SQLITE_TRANSIENT);
    std::string fingerprint = run_record_fingerprint(record).digest;
    sqlite3_bind_text(s, 14, fingerprint.c_str(), -1, SQLITE_TRANSIENT);
    int step = sqlite3_step(s);
    // Reset before the result is judged, so that the shared statement is ready for the next run
    // whichever way this goes.
    sqlite3_reset(s);
    // The uid is what can clash here, through its unique index. history_import looks the uid up
    // first, so this answer is mainly for history_save given a record that is already stored.
    if (step == SQLITE_CONSTRAINT)
        return store_result{store_status::duplicate, "run " + record.uid + " is stored already"};
    if (step != SQLITE_DONE) return sql_fail(store, "saving the run");
    // Taken before the passes are written, because each of those inserts sets the connection's
    // last row id anew.
    id = sqlite3_last_insert_rowid(store.db);
    // Passes are numbered from 0 in the order of the vector, and load_record sorts by that number,
    // so the order survives storing and loading.
    for (size_t pass = 0; pass < record.passes.size(); ++pass) {
        sqlite3_bind_int64(ins.pass.s, 1, id);
        sqlite3_bind_int(ins.pass.s, 2, static_cast<int>(pass));
        sqlite3_bind_text(ins.pass.s, 3, record.passes[pass].c_str(), -1, SQLITE_TRANSIENT);
        step = sqlite3_step(ins.pass.s);
        sqlite3_reset(ins.pass.s);
        if (step != SQLITE_DONE) return sql_fail(store, "saving a pass");
    }
    return store_result{};
}

// Creates or migrates the schema in one write transaction, so that two processes opening a new
// file at once create it once.
store_result prepare_schema(history_store& store) {
    // The lock comes before the version is read. A second process that waited here then sees the
    // version the first one wrote, finds nothing left to do and commits an empty transaction.
    if (!exec(store, "BEGIN IMMEDIATE")) return sql_fail(store, "locking for the schema");
    int version = 0;
    store_result result;
    if (!pragma_int(store, "PRAGMA user_version", version)) {
        result = sql_fail(store, "reading the schema version");
    } else if (version > HISTORY_SCHEMA) {
        result = too_new(store, version);
    } else {
        // A new file has version 0 and takes every step from here down, while a file at version 3
        // takes only those from the fourth on. Each step builds on the tables left by the one
        // before, so the order is fixed and a new schema goes at the end.
        if (version == 0 && !exec(store, SCHEMA_1)) result = sql_fail(store, "creating the tables");
        if (result.ok() && version < 2) result = migrate_1_to_2(store);
        if (result.ok() && version < 3) result = migrate_2_to_3(store);
        // No run stored before this schema had a round.
        if (result.ok() && version < 4 && !exec(store, SCHEMA_4))
            result = sql_fail(store, "migrating to schema 4");
        if (result.ok() && version < 5 && !exec(store, SCHEMA_5))
            result = sql_fail(store, "migrating to schema 5");
        if (result.ok() && version < 6 && !exec(store, SCHEMA_6))
            result = sql_fail(store, "migrating to schema 6");
        if (result.ok() && version < 7) result = migrate_6_to_7(store);
        // Written last and in the same transaction as the tables, so that the number never
        // promises a layout the file does not have. A failed step leaves the old number together
        // with the old tables.
        if (result.ok() && version < HISTORY_SCHEMA) {
            std::string set = "PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                              "; PRAGMA user_version = " + std::to_string(HISTORY_SCHEMA);
            if (!exec(store, set.c_str())) result = sql_fail(store, "writing the schema version");
        }
    }
    if (result.ok() && !exec(store, "COMMIT")) result = sql_fail(store, "committing the schema");
    // Also covers a COMMIT that failed. The result already holds its message, so nothing the
    // ROLLBACK reports can overwrite it.
    if (!result.ok()) exec(store, "ROLLBACK");
    return result;
}

// The check lists one fault a line, often dozens of them: the message names the first and says
// where the rest can be read.
store_result damaged(const history_store& store, const std::string& found) {
    // Lines beginning with "***" are headings of the check's output and not faults. For "*** in
    // database main ***", "A" and "B" on three lines, the message says "2 faults, the first: A".
    std::vector<std::string> faults;
    size_t start = 0;
    while (start <= found.size()) {
        size_t end = found.find('\n', start);
        std::string line =
            found.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.rfind("***", 0) != 0) faults.push_back(line);
        // The last line has no line break after it; it has been handled by now, so the loop ends
        // here.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // If only headings or nothing at all came back, the whole text is shown so that the message is
    // not left without its cause.
    std::string first = faults.empty() ? found : faults.front();
    std::string count =
        faults.size() > 1 ? std::to_string(faults.size()) + " faults, the first: " : "";
    return fail(
        store_status::damaged, store,
        "the database is damaged (" + count + first +
            "); it was left as it is; sqlite3 FILE 'PRAGMA integrity_check' lists the faults");
}

// Whether an existing file is ours, before anything is written to it.
store_result check_identity(history_store& store) {
    int app_id = 0;
    if (!pragma_int(store, "PRAGMA application_id", app_id))
        return sql_fail(store, "reading the header");
    if (app_id == APPLICATION_ID) {
        int pages = 0, page_size = 0;
        if (!pragma_int(store, "PRAGMA page_count", pages) ||
            !pragma_int(store, "PRAGMA page_size", page_size))
            return sql_fail(store, "reading the header");
        // Widened before multiplying: 600000 pages of 4096 bytes are 2457600000, more than an int
        // holds. Up to the store's limit the whole file is checked, so that opening a large
        // history does not take time in step with its size.
        bool whole = int64_t{pages} * page_size <= store.full_check_bytes;
        int check_ok = 0;
        // Beyond the size, the schema's own pages at least.
        statement st(store.db, whole ? "PRAGMA quick_check" : "PRAGMA quick_check(sqlite_master)");
        // A file without faults gives a single row "ok"; otherwise the text is a list of faults,
        // which damaged takes apart.
        if (st && sqlite3_step(st.s) == SQLITE_ROW) check_ok = column_text(st.s, 0) == "ok";
        if (!st) return sql_fail(store, "checking the file");
        if (!check_ok) return damaged(store, column_text(st.s, 0));
        int version = 0;
        if (!pragma_int(store, "PRAGMA user_version", version))
            return sql_fail(store, "reading the schema version");
        // Refused here already, before the switch of journal mode or a migration could write to a
        // file whose layout this program does not know.
        if (version > HISTORY_SCHEMA) return too_new(store, version);
        return store_result{};
    }
    // A database without any table has nothing to lose; anything else belongs to someone else.
    int tables = 0;
    if (!pragma_int(store, "SELECT count(*) FROM sqlite_master", tables))
        return sql_fail(store, "reading the tables");
    // Both must hold: an empty database that carries another application id has been claimed by
    // another program. A file just created has neither id nor tables and passes, to be given its
    // schema by prepare_schema.
    if (tables == 0 && app_id == 0) return store_result{};
    return fail(store_status::foreign, store,
                "an SQLite database that is not a kvdiskbench history; it was left as it is");
}

// The switch needs the file to itself and does not wait on the busy handler, so a process that
// opens the file while another one is creating it tries again for as long as a write would wait.
store_result use_write_ahead_log(history_store& store) {
    // A steady clock, so that setting the system time during the wait neither cuts it short nor
    // draws it out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    while (true) {
        statement st(store.db, "PRAGMA journal_mode = WAL");
        int step = st ? sqlite3_step(st.s) : SQLITE_ERROR;
        if (step == SQLITE_ROW && column_text(st.s, 0) == "wal") return store_result{};
        bool busy = status_of(sqlite3_extended_errcode(store.db)) == store_status::busy;
        // Only a lock held by someone else is worth waiting for; any other error would be the same
        // next time.
        if (!busy || std::chrono::steady_clock::now() > deadline)
            return sql_fail(store, "switching to write-ahead logging");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// Takes the whole text or nothing: "42" passes, while "42x", " 42", "+42", "0", "-3" and the empty
// text do not. id may have been changed even when the answer is false, as "42x" leaves 42 in it.
bool run_id_parse(const std::string& text, int64_t& id) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() && id > 0;
}

namespace {

// The outcome of one look at a path, with its error kept, so that history_open_read_only can tell
// a file that is not there from one it may not look at.
struct store_file {
    fs::path name;
    fs::file_status status;
    std::error_code error;  // why status could not be read
};

// Closes what the store held and looks at the file that path names (UTF-8, as SQLite takes it).
store_file store_take_path(const std::string& path, history_store& store) {
    // Any earlier connection is closed first, so one store can be opened again and again. The path
    // is set before anything can fail, as fail puts it into each message.
    history_close(store);
    store.path = path;
    store.empty = false;
    store_file file{utf8_path(path), {}, {}};
    file.status = fs::status(file.name, file.error);
    return file;
}

}  // namespace

// Opens a history for writing and leaves it at the current schema, creating the file if needed.
// The order matters: the file's identity is checked while nothing has been written, then the
// journal mode is switched, then the schema is made or migrated. On any failure the store is left
// closed.
store_result history_open(const std::string& path, history_store& store) {
    store_file file = store_take_path(path, store);
    if (path.empty()) return fail(store_status::io_error, store, "no file name");
    bool exists = fs::exists(file.status);
    if (exists && !fs::is_regular_file(file.status))
        return fail(store_status::io_error, store, "not a regular file");
    if (!exists) {
        // The file is made here and not by SQLite, so that it comes into being the way
        // history_create_private makes it.
        if (std::error_code ec = history_create_private(file.name)) {
            std::error_code ignored;
            fs::path parent = file.name.parent_path();
            // When the parent is still not a folder after the attempt, the folder was the
            // obstacle, and the message says so instead of blaming the file. A full volume is
            // named only when the folder is there to be asked for its free space.
            bool folder = !parent.empty() && !fs::is_directory(parent, ignored);
            if (!folder && ec == std::errc::no_space_on_device)
                return fail(store_status::io_error, store,
                            full_volume_text(store, "cannot create it: " + ec.message()));
            return fail(
                store_status::io_error, store,
                (folder ? "cannot create its directory: " : "cannot create it: ") + ec.message());
        }
    }
    // Looked at once it exists, so that a file put in its place meanwhile is looked at too.
    if (std::string why = history_file_refusal(file.name); !why.empty())
        return fail(store_status::io_error, store, why);
    // Without the create flag, a file that existed a moment ago and has since been removed gives
    // an error, not a new database.
    int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.c_str(), &store.db, flags, nullptr) != SQLITE_OK) {
        // SQLite hands out a connection even when opening fails. It carries the error, so the
        // message is made first, and it has to be closed like any other.
        store_result result = sql_fail(store, "cannot open");
        history_close(store);
        return result;
    }
    // Set before the first statement, so that even the first read waits for a lock instead of
    // failing at once.
    sqlite3_busy_timeout(store.db, BUSY_TIMEOUT_MS);
    // One read transaction, so that the header and the tables are seen at one moment even while
    // another process creates the schema.
    store_result result;
    if (!exec(store, "BEGIN")) result = sql_fail(store, "reading the file");
    if (result.ok()) result = check_identity(store);
    // The read transaction has to end whatever was found, since the journal mode cannot be
    // switched inside one.
    exec(store, result.ok() ? "COMMIT" : "ROLLBACK");
    if (result.ok()) result = use_write_ahead_log(store);
    if (result.ok()) result = prepare_schema(store);
    if (!result.ok()) history_close(store);
    return result;
}

namespace {

// A URI for SQLite, every byte outside the plain ones escaped; a drive path gets its three slashes.
std::string file_uri(const std::string& path, const char* query) {
    std::string uri = "file:";
    std::string name = path;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.size() > 1 && name[1] == ':') uri += "///";
    const char* hex = "0123456789ABCDEF";
    // Taken as unsigned so that bytes above 127 shift into 0 to 15: the UTF-8 byte C3 gives %C3. A
    // signed char would index before the table.
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || std::strchr("/._-~:", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?" + query;
}

// The header, the check and the schema version, in one read transaction.
store_result read_header(history_store& store, int& version) {
    sqlite3_busy_timeout(store.db, BUSY_TIMEOUT_MS);
    store_result result;
    if (!exec(store, "BEGIN")) result = sql_fail(store, "reading the file");
    if (result.ok()) result = check_identity(store);
    // Asked for again because check_identity does not hand the version out. Being in the same
    // transaction, it belongs to the file that was just checked.
    if (result.ok() && !pragma_int(store, "PRAGMA user_version", version))
        result = sql_fail(store, "reading the schema version");
    exec(store, result.ok() ? "COMMIT" : "ROLLBACK");
    return result;
}

// Makes one attempt at opening, in the way query names. The flags follow from the text of query:
// exactly "mode=rw" asks for write access and anything else for reading only. On failure the store
// is closed, ready for the next attempt.
store_result open_for_reading(const std::string& path, const char* query, history_store& store,
                              int& version) {
    std::string uri = file_uri(path, query);
    int flags =
        (std::strcmp(query, "mode=rw") == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
        SQLITE_OPEN_URI;
    if (sqlite3_open_v2(uri.c_str(), &store.db, flags, nullptr) != SQLITE_OK) {
        store_result result = sql_fail(store, "cannot open");
        history_close(store);
        return result;
    }
    // A file this user may not write is opened read-only even when asked for more: then the log
    // beside it would be left behind, so the next way is tried.
    if (flags & SQLITE_OPEN_READWRITE && sqlite3_db_readonly(store.db, "main") == 1) {
        history_close(store);
        // io_error is the status that makes history_open_read_only go on to its next query.
        return fail(store_status::io_error, store, "not writable");
    }
    store_result result = read_header(store, version);
    if (!result.ok()) history_close(store);
    return result;
}

}  // namespace

// Opens a history without creating it. It tries up to three ways of opening, each asking less of
// the file and its folder than the one before. A file without a schema is marked empty, and one of
// an older schema is reopened through history_open to be migrated.
store_result history_open_read_only(const std::string& path, history_store& store) {
    store_file file = store_take_path(path, store);
    if (path.empty()) return fail(store_status::io_error, store, "no file name");
    if (!fs::exists(file.status)) {
        // A folder on the way that this user may not enter is not the same as no file.
        const std::error_code& ec = file.error;
        // Missing is reported only when the path leads nowhere. With any other error, such as a
        // refused folder, the file may well exist, and calling it missing would mislead.
        bool absent =
            !ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
        return fail(absent ? store_status::missing : store_status::io_error, store,
                    absent ? "no such file" : "cannot look at it: " + ec.message());
    }
    if (!fs::is_regular_file(file.status))
        return fail(store_status::io_error, store, "not a regular file");
    if (std::string why = history_file_refusal(file.name); !why.empty())
        return fail(store_status::io_error, store, why);
    // Where the file may be written, it is opened for writing without anything being written, so
    // that the write-ahead log's files are removed again at the close. Elsewhere it is only read:
    // that needs the log's shared-memory file, which a writer that is running has made; with none
    // the file is read as it lies.
    int version = 0;
    store_result result;
    for (const char* query : {"mode=rw", "mode=ro", "mode=ro&immutable=1"}) {
        result = open_for_reading(path, query, store, version);
        // Only io_error is worth another way. A busy, damaged, foreign or too new file is reported
        // at once, so a later attempt cannot hide that answer behind its own.
        if (result.ok() || result.status != store_status::io_error) break;
    }
    if (!result.ok()) return result;
    // Version 0 means no schema was ever committed, so the tables may not exist. The reading
    // functions test empty and answer with no runs instead of failing on their SQL.
    if (version == 0) {
        store.empty = true;
    } else if (version < HISTORY_SCHEMA) {
        // The queries name columns that older layouts lack, so the file has to be migrated before
        // it can be read. On success the store stays open with write access.
        history_close(store);
        result = history_open(path, store);
        if (!result.ok())
            result.message +=
                " (the file is of an older version and is brought up to date on its "
                "first opening with write access)";
    }
    return result;
}

// May be called on a store that is not open, and twice in a row. The statements must be finalised
// before this, as sqlite3_close refuses while one is left. The path stays for later messages.
void history_close(history_store& store) {
    if (store.db != nullptr) sqlite3_close(store.db);
    store.db = nullptr;
}

// Saves one run in a transaction of its own. The record gets its uid before the lock is taken and
// keeps it after a failure, so a second try stores it under the same uid; its id is set only once
// the commit has succeeded.
store_result history_save(history_store& store, run_record& record) {
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (record.uid.empty()) record.uid = run_record_new_uid();
    if (!exec(store, "BEGIN IMMEDIATE")) return sql_fail(store, "locking to save a run");
    int64_t id = 0;
    store_result result;
    {
        // The inserter lives in a block of its own, so its statements are finalised before the
        // transaction is committed or rolled back.
        run_inserter ins(store.db);
        result = ins ? insert_run(store, ins, record, id) : sql_fail(store, "saving the run");
    }
    if (result.ok() && !exec(store, "COMMIT")) result = sql_fail(store, "committing the run");
    if (!result.ok()) {
        exec(store, "ROLLBACK");
        return result;
    }
    record.id = id;
    return result;
}

namespace {

// Replaces what is kept of the round with this manifest.
store_result keep_round(history_store& store, const round_manifest& m, int64_t import_id) {
    // The old hosts are deleted first: those the new manifest no longer names would otherwise
    // stay, and the others would clash with the primary key. Runs inside the import's transaction,
    // which puts the old manifest back if this fails. A manifest that names one host twice fails
    // for the same reason.
    statement clear(store.db, "DELETE FROM round_hosts WHERE round = ?");
    statement round(store.db,
                    "INSERT OR REPLACE INTO rounds(round, started_utc, import_id) VALUES(?, ?, ?)");
    statement host(store.db, "INSERT INTO round_hosts(round, name, state, why) VALUES(?, ?, ?, ?)");
    if (!clear || !round || !host) return sql_fail(store, "preparing the round " + m.round);
    sqlite3_bind_text(clear.s, 1, m.round.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(round.s, 1, m.round.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(round.s, 2, m.started_utc.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(round.s, 3, import_id);
    if (sqlite3_step(clear.s) != SQLITE_DONE || sqlite3_step(round.s) != SQLITE_DONE)
        return sql_fail(store, "keeping the round " + m.round);
    for (const round_host& h : m.hosts) {
        sqlite3_bind_text(host.s, 1, m.round.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(host.s, 2, h.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(host.s, 3, h.state.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(host.s, 4, h.why.c_str(), -1, SQLITE_TRANSIENT);
        int step = sqlite3_step(host.s);
        sqlite3_reset(host.s);
        if (step != SQLITE_DONE) return sql_fail(store, "keeping the round " + m.round);
    }
    return store_result{};
}

}  // namespace

// Stores the new runs, notes which runs this import named, and keeps the manifests, all in one
// transaction. Either everything is stored or nothing is, and after a failure out is empty again.
store_result history_import(history_store& store, std::vector<run_record>& records,
                            import_outcome& out, const std::vector<round_manifest>& rounds) {
    out = import_outcome{};
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (!exec(store, "BEGIN IMMEDIATE")) return sql_fail(store, "locking to import runs");
    store_result result;
    {
        run_inserter ins(store.db);
        statement find(store.db, "SELECT id FROM runs WHERE uid = ?");
        statement batch(store.db, "INSERT INTO imports(at_utc) VALUES(?)");
        statement named(store.db,
                        "INSERT OR IGNORE INTO import_runs(import_id, run_id) VALUES(?, ?)");
        if (!ins || !find || !batch || !named) result = sql_fail(store, "preparing the import");
        std::string now = utc_now_text();
        if (result.ok()) {
            sqlite3_bind_text(batch.s, 1, now.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(batch.s) != SQLITE_DONE)
                result = sql_fail(store, "starting the import");
            // Read straight after the insert, before a run or a pass sets the connection's last
            // row id to something else.
            out.import_id = sqlite3_last_insert_rowid(store.db);
        }
        for (size_t i = 0; result.ok() && i < records.size(); ++i) {
            run_record& record = records[i];
            // Derived from the content and not made up anew as in history_save: a record without a
            // uid then gets the same one at each import and is recognised the second time.
            if (record.uid.empty()) record.uid = run_record_content_uid(record);
            int64_t id = 0;
            sqlite3_bind_text(find.s, 1, record.uid.c_str(), -1, SQLITE_TRANSIENT);
            int step = sqlite3_step(find.s);
            // SQLite numbers the runs from 1, so an id that is still 0 means that no run has this
            // uid.
            if (step == SQLITE_ROW) id = sqlite3_column_int64(find.s, 0);
            sqlite3_reset(find.s);
            if (step != SQLITE_ROW && step != SQLITE_DONE) {
                result = sql_fail(store, "importing runs");
                break;
            }
            // Repeats within one import are found as well, since the lookup sees this
            // transaction's own inserts. Two records with one uid, stored as run 7, give the ids
            // 7, 7 and added true, false, and the second link to the import is ignored.
            bool added = id == 0;
            if (added) result = insert_run(store, ins, record, id);
            if (!result.ok()) break;
            sqlite3_bind_int64(named.s, 1, out.import_id);
            sqlite3_bind_int64(named.s, 2, id);
            step = sqlite3_step(named.s);
            sqlite3_reset(named.s);
            if (step != SQLITE_DONE) result = sql_fail(store, "importing runs");
            out.added.push_back(added);
            out.ids.push_back(id);
        }
        for (size_t i = 0; result.ok() && i < rounds.size(); ++i)
            result = keep_round(store, rounds[i], out.import_id);
    }
    if (result.ok() && !exec(store, "COMMIT")) result = sql_fail(store, "committing the import");
    if (!result.ok()) {
        exec(store, "ROLLBACK");
        out = import_outcome{};
        return result;
    }
    // Holds because each record of a successful import added exactly one id, in order. Done after
    // the commit, so the records never carry ids that were rolled back.
    for (size_t i = 0; i < records.size(); ++i) records[i].id = out.ids[i];
    return result;
}

namespace {

// The WHERE clause of a filter, with its values in the order they are bound.
struct filter_sql {
    std::string where;
    std::vector<std::string> texts;
};

// Joins the set conditions with AND; an empty filter gives an empty clause. Each '?' must be
// pushed together with its text, in the same order. The ids 3 and 5 with round "r1" give " WHERE
// id IN (3,5) AND round = ?" and the one text "r1".
filter_sql where_of(const history_filter& filter) {
    filter_sql out;
    std::vector<std::string> parts;
    if (!filter.ids.empty()) {
        std::string list;
        // The ids are written into the SQL itself: they are integers, so they can hold nothing but
        // digits and a sign, and the numbering of the bound texts is not disturbed.
        for (int64_t id : filter.ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        parts.push_back("id IN (" + list + ")");
    }
    if (!filter.name_glob.empty()) {
        // Selects by the label, or by the host when there is no label. Written as in the index
        // runs_name_dir, since SQLite uses an index on an expression only where the query has the
        // same expression.
        parts.push_back("(CASE WHEN label <> '' THEN label ELSE host END) GLOB ?");
        out.texts.push_back(filter.name_glob);
    }
    if (!filter.round.empty()) {
        parts.push_back("round = ?");
        out.texts.push_back(filter.round);
    }
    if (!filter.fingerprint.empty()) {
        parts.push_back("fingerprint = ?");
        out.texts.push_back(filter.fingerprint);
    }
    if (!filter.label.empty()) {
        parts.push_back("label = ?");
        out.texts.push_back(filter.label);
    }
    if (!filter.since_utc.empty()) {
        // Compared as text, which agrees with the order in time only while both sides are written
        // in the same format.
        parts.push_back("started_utc >= ?");
        out.texts.push_back(filter.since_utc);
    }
    if (filter.last_import)
        parts.push_back(
            "id IN (SELECT run_id FROM import_runs WHERE import_id = (SELECT max(id) FROM "
            "imports))");
    for (size_t i = 0; i < parts.size(); ++i)
        out.where += (i == 0 ? " WHERE " : " AND ") + parts[i];
    return out;
}

void bind_texts(statement& st, const filter_sql& sql) {
    // SQLite numbers parameters from 1, the vector its texts from 0.
    for (size_t i = 0; i < sql.texts.size(); ++i)
        sqlite3_bind_text(st.s, static_cast<int>(i + 1), sql.texts[i].c_str(), -1,
                          SQLITE_TRANSIENT);
}

}  // namespace

store_result history_list(history_store& store, std::vector<history_entry>& out) {
    return history_query(store, history_filter{}, out);
}

// Lists the matching runs, newest first, with the higher id first where the times are equal, so
// that pages taken by limit and offset do not shuffle. After a failure out may hold the runs read
// before it.
store_result history_query(history_store& store, const history_filter& filter,
                           std::vector<history_entry>& out) {
    out.clear();
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty) return store_result{};
    filter_sql sql = where_of(filter);
    std::string text =
        "SELECT id, started_utc, device, fs_type, dir, size_mb, pass_count, outcome, summary, uid, "
        "label, host, round, json_extract(record, '$.volume.dir_resolved'), fingerprint "
        "FROM runs" +
        sql.where + " ORDER BY started_utc DESC, id DESC LIMIT " + std::to_string(filter.limit) +
        " OFFSET " + std::to_string(filter.offset < 0 ? 0 : filter.offset);
    statement st(store.db, text.c_str());
    if (!st) return sql_fail(store, "listing runs");
    bind_texts(st, sql);
    int step;
    while ((step = sqlite3_step(st.s)) == SQLITE_ROW) {
        history_entry e;
        // The numbers are positions in the SELECT above, so a column added there in the middle
        // shifts all that follow.
        e.id = sqlite3_column_int64(st.s, 0);
        e.started_utc = column_text(st.s, 1);
        e.device = column_text(st.s, 2);
        e.fs_type = column_text(st.s, 3);
        e.dir = column_text(st.s, 4);
        e.size_mib = sqlite3_column_int(st.s, 5);
        e.passes = sqlite3_column_int(st.s, 6);
        e.outcome = run_outcome_from_name(column_text(st.s, 7));
        // One unreadable summary ends the listing with the run named, instead of leaving the run
        // out unnoticed.
        if (!summary_from(column_text(st.s, 8), e.summary))
            return fail(store_status::invalid, store,
                        "run " + std::to_string(e.id) + ": unreadable summary");
        e.uid = column_text(st.s, 9);
        e.label = column_text(st.s, 10);
        e.host = column_text(st.s, 11);
        e.round = column_text(st.s, 12);
        e.dir_resolved = column_text(st.s, 13);
        e.fingerprint = column_text(st.s, 14);
        out.push_back(std::move(e));
    }
    if (step != SQLITE_DONE) return sql_fail(store, "listing runs");
    return store_result{};
}

// Counts what the filter matches without regard to its limit and offset, so the total stays the
// same from page to page.
store_result history_count(history_store& store, const history_filter& filter, int64_t& count) {
    count = 0;
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty) return store_result{};
    filter_sql sql = where_of(filter);
    // Without conditions the total kept by the triggers is read; with any, the matching rows are
    // counted.
    std::string text =
        sql.where.empty() ? "SELECT n FROM run_total" : "SELECT count(*) FROM runs" + sql.where;
    statement st(store.db, text.c_str());
    if (!st) return sql_fail(store, "counting runs");
    bind_texts(st, sql);
    if (sqlite3_step(st.s) != SQLITE_ROW) return sql_fail(store, "counting runs");
    count = sqlite3_column_int64(st.s, 0);
    return store_result{};
}

// Looks at the rounds with a manifest and at those known only from their runs, the latter dated by
// their earliest run. Equal times are settled by the round's name. With no round at all the result
// is a success and an empty text.
store_result history_latest_round(history_store& store, std::string& round) {
    round.clear();
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty) return store_result{};
    statement st(store.db,
                 "SELECT round FROM (SELECT round, started_utc AS started FROM rounds UNION ALL "
                 "SELECT round, min(started_utc) FROM runs WHERE round <> '' AND round NOT IN "
                 "(SELECT round FROM rounds) GROUP BY round) ORDER BY started DESC, round DESC "
                 "LIMIT 1");
    if (!st) return sql_fail(store, "finding the latest round");
    int step = sqlite3_step(st.s);
    if (step == SQLITE_ROW) round = column_text(st.s, 0);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return sql_fail(store, "finding the latest round");
    return store_result{};
}

// A round without a manifest is no error: the call succeeds with found false, even if runs name
// that round. found becomes true only after all hosts are read, so out counts only then.
store_result history_round(history_store& store, const std::string& round, round_manifest& out,
                           bool& found) {
    out = round_manifest{};
    found = false;
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty) return store_result{};
    statement head(store.db, "SELECT started_utc FROM rounds WHERE round = ?");
    statement hosts(store.db,
                    "SELECT name, state, why FROM round_hosts WHERE round = ? ORDER BY name");
    if (!head || !hosts) return sql_fail(store, "reading the round " + round);
    sqlite3_bind_text(head.s, 1, round.c_str(), -1, SQLITE_TRANSIENT);
    int step = sqlite3_step(head.s);
    if (step == SQLITE_DONE) return store_result{};
    if (step != SQLITE_ROW) return sql_fail(store, "reading the round " + round);
    out.round = round;
    out.started_utc = column_text(head.s, 0);
    sqlite3_bind_text(hosts.s, 1, round.c_str(), -1, SQLITE_TRANSIENT);
    while ((step = sqlite3_step(hosts.s)) == SQLITE_ROW)
        out.hosts.push_back(
            round_host{column_text(hosts.s, 0), column_text(hosts.s, 1), column_text(hosts.s, 2)});
    if (step != SQLITE_DONE) return sql_fail(store, "reading the round " + round);
    found = true;
    return store_result{};
}

// Gives one entry for each id that is found, in the order asked for. An id without a run, or with
// a record that is not valid JSON, is passed over, so out can be shorter than ids and has to be
// matched by id and not by position.
store_result history_storage(history_store& store, const std::vector<int64_t>& ids,
                             std::vector<run_storage>& out) {
    out.clear();
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty || ids.empty()) return store_result{};
    // Read inside SQLite: the records are mostly samples, which this does not need.
    statement st(store.db,
                 "SELECT id, json_extract(record, '$.volume.mount_source'), (SELECT "
                 "group_concat(json_extract(d.value, '$.serial'), char(10)) FROM "
                 "json_each(record, '$.volume.devices') AS d WHERE json_extract(d.value, "
                 "'$.serial') <> '') FROM runs WHERE id = ? AND json_valid(record)");
    if (!st) return sql_fail(store, "reading where the runs were stored");
    for (int64_t id : ids) {
        sqlite3_bind_int64(st.s, 1, id);
        int step = sqlite3_step(st.s);
        if (step == SQLITE_ROW) {
            run_storage r;
            r.id = id;
            r.mount_source = column_text(st.s, 1);
            std::string serials = column_text(st.s, 2);
            // Splits the serials that the SQL joined with line breaks. "A", a break and "B" make 3
            // characters: 0 to 1 gives A, 2 to 3 gives B, and start 4 ends the loop. An empty text
            // gives no serial, not one empty serial.
            for (size_t start = 0; !serials.empty() && start <= serials.size();) {
                size_t end = serials.find('\n', start);
                if (end == std::string::npos) end = serials.size();
                r.serials.push_back(serials.substr(start, end - start));
                start = end + 1;
            }
            out.push_back(std::move(r));
        }
        // Reset on every turn, whatever the step gave, as the next id cannot be bound to a
        // statement that still stands on a row.
        sqlite3_reset(st.s);
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return sql_fail(store, "reading where the runs were stored");
    }
    return store_result{};
}

// Loads the record with its passes, then lets the uid and label columns override what the JSON
// says. out is already filled when that second read begins, so only a successful result makes its
// uid the right one.
store_result history_get(history_store& store, int64_t id, run_record& out) {
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty)
        return store_result{store_status::not_found, "no run with id " + std::to_string(id)};
    store_result loaded = load_record(store, id, out);
    if (!loaded.ok()) return loaded;
    // The columns hold the uid a migration gave a record that was written without one.
    statement st(store.db, "SELECT uid, label FROM runs WHERE id = ?");
    if (!st) return sql_fail(store, "reading run " + std::to_string(id));
    sqlite3_bind_int64(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_ROW)
        return sql_fail(store, "reading run " + std::to_string(id));
    out.uid = column_text(st.s, 0);
    out.label = column_text(st.s, 1);
    return store_result{};
}

// Removes a run together with its passes and its links to imports, or nothing at all. The tables
// have no foreign keys, so each must be named here, and a new table that refers to runs has to
// join the list.
store_result history_delete(history_store& store, int64_t id) {
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty)
        return store_result{store_status::not_found, "no run with id " + std::to_string(id)};
    if (!exec(store, "BEGIN IMMEDIATE")) return sql_fail(store, "locking to delete a run");
    store_result result;
    int changed = 0;
    for (const char* sql :
         {"DELETE FROM passes WHERE run_id = ?", "DELETE FROM import_runs WHERE run_id = ?",
          "DELETE FROM runs WHERE id = ?"}) {
        statement st(store.db, sql);
        if (!st) {
            result = sql_fail(store, "deleting run " + std::to_string(id));
            break;
        }
        sqlite3_bind_int64(st.s, 1, id);
        if (sqlite3_step(st.s) != SQLITE_DONE) {
            result = sql_fail(store, "deleting run " + std::to_string(id));
            break;
        }
        // Overwritten on every turn, so after the loop it holds the count of the last statement,
        // the one on runs, which therefore has to stay last. An unknown id leaves 0 and becomes
        // not_found. Rows changed by the trigger are not counted.
        changed = sqlite3_changes(store.db);
    }
    if (result.ok() && changed == 0)
        result = store_result{store_status::not_found, "no run with id " + std::to_string(id)};
    if (result.ok() && !exec(store, "COMMIT")) result = sql_fail(store, "committing the deletion");
    if (!result.ok()) exec(store, "ROLLBACK");
    return result;
}

namespace {

// The runs to remove, in a table of the connection's own, so that the three deletions and the
// count agree.
store_result choose_pruned(history_store& store, const prune_request& request) {
    // A run is chosen only if a newer one with the same name and directory exists, so the newest
    // of each pair stays however old it is. With runs of January and February and a limit in
    // March, January's goes and February's stays. Equal times are settled by the higher id.
    const char* newest_kept =
        "CREATE TEMP TABLE pruned AS SELECT id FROM runs AS r WHERE started_utc < ?1 AND EXISTS "
        "(SELECT 1 FROM runs AS n WHERE (CASE WHEN n.label <> '' THEN n.label ELSE n.host END) = "
        "(CASE WHEN r.label <> '' THEN r.label ELSE r.host END) AND n.dir = r.dir AND "
        "(n.started_utc > r.started_utc OR (n.started_utc = r.started_utc AND n.id > r.id)))";
    const char* all = "CREATE TEMP TABLE pruned AS SELECT id FROM runs WHERE started_utc < ?1";
    // The temporary table belongs to the connection and can outlast one pruning, so an old one is
    // dropped before the new one is made.
    if (!exec(store, "DROP TABLE IF EXISTS temp.pruned"))
        return sql_fail(store, "choosing the runs to prune");
    statement st(store.db, request.keep_newest ? newest_kept : all);
    if (!st) return sql_fail(store, "choosing the runs to prune");
    sqlite3_bind_text(st.s, 1, request.before_utc.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) return sql_fail(store, "choosing the runs to prune");
    return store_result{};
}

store_result count_of(history_store& store, const char* sql, int64_t& count) {
    statement st(store.db, sql);
    if (!st || sqlite3_step(st.s) != SQLITE_ROW) return sql_fail(store, "counting runs");
    count = sqlite3_column_int64(st.s, 0);
    return store_result{};
}

}  // namespace

// Removes the runs older than the limit in one transaction, with their passes and import links,
// and reports how many went and how many are left. The choice is made once, under the write lock,
// so no run saved meanwhile slips in between the deletions.
store_result history_prune(history_store& store, const prune_request& request, prune_outcome& out) {
    out = prune_outcome{};
    if (store.db == nullptr) return fail(store_status::io_error, store, "not open");
    if (store.empty) return store_result{};
    if (!exec(store, "BEGIN IMMEDIATE")) return sql_fail(store, "locking to prune runs");
    store_result result = choose_pruned(store, request);
    for (const char* sql : {"DELETE FROM passes WHERE run_id IN (SELECT id FROM temp.pruned)",
                            "DELETE FROM import_runs WHERE run_id IN (SELECT id FROM temp.pruned)",
                            "DELETE FROM runs WHERE id IN (SELECT id FROM temp.pruned)"}) {
        if (!result.ok()) break;
        if (!exec(store, sql)) result = sql_fail(store, "pruning runs");
    }
    if (result.ok()) result = count_of(store, "SELECT count(*) FROM temp.pruned", out.removed);
    // Counted from the table itself inside the transaction, so it is the number left exactly after
    // these deletions.
    if (result.ok()) result = count_of(store, "SELECT count(*) FROM runs", out.kept);
    if (result.ok() && !exec(store, "COMMIT")) result = sql_fail(store, "committing the pruning");
    if (!result.ok()) {
        exec(store, "ROLLBACK");
        out = prune_outcome{};
    }
    // Needed in either case: after a commit the table is still there, and after a rollback there
    // is simply nothing to drop.
    exec(store, "DROP TABLE IF EXISTS temp.pruned");
    // VACUUM cannot run inside a transaction, so it follows the commit. If it fails the result is
    // an error although the runs are gone; out keeps its counts and the message says that they
    // were pruned.
    if (result.ok() && request.vacuum && !exec(store, "VACUUM"))
        result = sql_fail(store, "giving the freed space back (the runs were pruned)");
    return result;
}

// Chooses the way of opening by what the caller wants to do, with the default path for an empty
// one. Only keep may create a file.
store_result history_open_at(const std::string& path_or_empty, history_access access,
                             history_store& store) {
    std::string path = path_or_empty.empty() ? history_default_path() : path_or_empty;
    if (access == history_access::keep) return history_open(path, store);
    // A change opens for reading first, so that a missing file stays missing and an empty one
    // stays unwritten.
    store_result opened = history_open_read_only(path, store);
    // Reopened for writing only when there is something to change. For an empty history the store
    // stays as it was opened, and history_delete and history_prune answer from its empty flag.
    if (opened.ok() && access == history_access::change && !store.empty)
        opened = history_open(path, store);
    return opened;
}
