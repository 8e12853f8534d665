// The history in a real SQLite file: round trip, two stores saving at once, files that are
// damaged or not ours, and a file of the first schema.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "history_store.h"
#include "record_fixture.h"
#include "render.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<double> SLOW = {100, 50, 80, 40, 20, 10, 5, 2};
const std::vector<double> FAST = {200, 100, 160, 80, 40, 20, 10, 4};

class HistoryStore : public ::testing::Test {
protected:
    void SetUp() override { path = (dir / "sub" / "history.sqlite").string(); }
    void TearDown() override { history_close(store); }
    TestDir scratch;
    fs::path dir = scratch.path();
    std::string path;
    history_store store;
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int code = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << text;
}

}  // namespace

TEST_F(HistoryStore, SaveListGetDelete) {
    ASSERT_TRUE(history_open(path, store).ok());
    run_record slow = fixture_record({SLOW, SLOW, SLOW}, "2026-01-01T00:00:00Z");
    run_record fast = fixture_record({FAST}, "2026-02-01T00:00:00Z");
    fast.outcome = run_outcome::cancelled;
    ASSERT_TRUE(history_save(store, slow).ok());
    ASSERT_TRUE(history_save(store, fast).ok());
    EXPECT_GT(fast.id, slow.id);

    std::vector<history_entry> list;
    ASSERT_TRUE(history_list(store, list).ok());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, fast.id);  // newest first
    EXPECT_EQ(list[0].outcome, run_outcome::cancelled);
    EXPECT_EQ(list[1].device, "sdb1 (FAST SSD 1T)");
    EXPECT_EQ(list[1].fs_type, "ext4");
    EXPECT_EQ(list[1].size_mib, 64);
    EXPECT_EQ(list[1].passes, 3);
    ASSERT_EQ(list[1].summary.size(), 8u);
    EXPECT_DOUBLE_EQ(list[1].summary[0].mbps.best, 100);

    run_record back;
    ASSERT_TRUE(history_get(store, slow.id, back).ok());
    EXPECT_EQ(back.id, slow.id);
    EXPECT_EQ(back.passes, slow.passes);  // byte for byte
    EXPECT_EQ(back.samples.size(), slow.samples.size());
    EXPECT_EQ(back.volume.devices[1].serial, "S123");

    // Compared after the round trip: every test doubled, beyond the spread where both have three.
    run_record fast_back;
    ASSERT_TRUE(history_get(store, fast.id, fast_back).ok());
    for (const compare_row& row : compare_records(back, fast_back)) {
        EXPECT_NEAR(row.change_pct, 100.0, 1e-9) << TEST_CATALOGUE[row.test].label;
        EXPECT_FALSE(row.spread_known);
    }

    ASSERT_TRUE(history_delete(store, slow.id).ok());
    EXPECT_EQ(history_get(store, slow.id, back).status, store_status::not_found);
    EXPECT_EQ(history_delete(store, slow.id).status, store_status::not_found);
    ASSERT_TRUE(history_list(store, list).ok());
    EXPECT_EQ(list.size(), 1u);
    // Closed and opened again: what was saved is there.
    history_close(store);
    ASSERT_TRUE(history_open(path, store).ok());
    EXPECT_TRUE(history_get(store, fast.id, back).ok());
}

// Two stores, as a host that saves from one thread and lists from another has, open a file that
// does not exist yet and save at the same time; each waits for the other and nothing is lost.
TEST_F(HistoryStore, TwoStoresSavingAtOnce) {
    constexpr int EACH = 25;
    store_result opened[2];
    int saved[2] = {0, 0};
    std::string failure[2];
    auto save = [&](int side) {
        history_store own;
        opened[side] = history_open(path, own);
        for (int i = 0; opened[side].ok() && i < EACH; ++i) {
            run_record r = fixture_record({side == 0 ? SLOW : FAST});
            store_result result = history_save(own, r);
            if (!result.ok()) failure[side] = result.message;
            saved[side] += result.ok();
        }
        history_close(own);
    };
    std::thread other(save, 1);
    save(0);
    other.join();
    for (int side = 0; side < 2; ++side) {
        EXPECT_TRUE(opened[side].ok()) << opened[side].message;
        EXPECT_EQ(saved[side], EACH) << failure[side];
    }
    ASSERT_TRUE(history_open(path, store).ok());
    std::vector<history_entry> list;
    ASSERT_TRUE(history_list(store, list).ok());
    EXPECT_EQ(list.size(), 2u * EACH);
    // Write-ahead logging, not a silent fall back to the rollback journal.
    EXPECT_TRUE(fs::exists(path + "-wal"));
}

// Each file is refused with its reason, and left exactly as it was.
TEST_F(HistoryStore, FilesThatAreNotUsableAreLeftAlone) {
    struct bad_file {
        const char* name;
        store_status expected;
    };
    auto make = [&](const std::string& name, const std::string& file) {
        if (name == "text") {
            write_file(file, "name,size\nsomething,12\n" + std::string(5000, 'x'));
        } else if (name == "other program") {
            write_file(file, "");
            sql(file, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('keep me');");
        } else if (name == "newer") {
            history_store made;
            ASSERT_TRUE(history_open(file, made).ok());
            history_close(made);
            // In the rollback journal, so that switching it to write-ahead logging would show.
            sql(file, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99;");
        } else if (name == "damaged") {
            // A real history with enough runs for several pages, then one page overwritten.
            history_store made;
            ASSERT_TRUE(history_open(file, made).ok());
            for (int i = 0; i < 20; ++i) {
                run_record r = fixture_record({SLOW, FAST});
                ASSERT_TRUE(history_save(made, r).ok());
            }
            history_close(made);
            std::string bytes = file_bytes(file);
            ASSERT_GT(bytes.size(), 4u * 4096);
            bytes.replace(2 * 4096, 4096, std::string(4096, '\x5a'));
            write_file(file, bytes);
        }
    };
    for (const bad_file& c :
         {bad_file{"text", store_status::damaged}, bad_file{"other program", store_status::foreign},
          bad_file{"newer", store_status::too_new}, bad_file{"damaged", store_status::damaged}}) {
        SCOPED_TRACE(c.name);
        std::string file = (dir / (std::string(c.name) + ".sqlite")).string();
        make(c.name, file);
        std::string before = file_bytes(file);
        // Refused alike by the opening that saves and by the one that only reads.
        for (bool read_only : {false, true}) {
            SCOPED_TRACE(read_only ? "read-only" : "read-write");
            history_store opened;
            store_result result =
                read_only ? history_open_read_only(file, opened) : history_open(file, opened);
            EXPECT_EQ(result.status, c.expected) << result.message;
            EXPECT_NE(result.message.find(file), std::string::npos) << result.message;
            // One line that names the fault, however many the check found.
            EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
            EXPECT_LT(result.message.size(), 400u) << result.message;
            EXPECT_EQ(opened.db, nullptr);
            EXPECT_EQ(file_bytes(file), before);
            EXPECT_FALSE(fs::exists(file + "-wal"));
        }
    }
}

// A file written with the first schema, as the first release wrote it, is migrated on open.
TEST_F(HistoryStore, MigratesTheFirstSchema) {
    run_record old = fixture_record({SLOW, FAST});
    run_record without_passes = old;
    without_passes.passes.clear();
    std::string record = run_record_to_json(without_passes, -1);
    std::string quoted;
    for (char c : record) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    write_file(path, "");
    sql(path,
        "CREATE TABLE runs(id INTEGER PRIMARY KEY AUTOINCREMENT, started_utc TEXT NOT NULL,"
        " record TEXT NOT NULL);"
        "CREATE TABLE passes(run_id INTEGER NOT NULL, pass INTEGER NOT NULL, report TEXT NOT NULL,"
        " PRIMARY KEY(run_id, pass));"
        "INSERT INTO runs(started_utc, record) VALUES('" +
            old.started_utc + "', '" + quoted +
            "');"
            "INSERT INTO passes VALUES(1, 0, '" +
            old.passes[0] +
            "');"
            "INSERT INTO passes VALUES(1, 1, '" +
            old.passes[1] +
            "');"
            "PRAGMA application_id = 1263944770; PRAGMA user_version = 1;");

    ASSERT_TRUE(history_open(path, store).ok());
    std::vector<history_entry> list;
    ASSERT_TRUE(history_list(store, list).ok());
    ASSERT_EQ(list.size(), 1u);
    int64_t total = 0;
    ASSERT_TRUE(history_count(store, history_filter{}, total).ok());
    EXPECT_EQ(total, 1);
    EXPECT_EQ(list[0].device, "sdb1 (FAST SSD 1T)");
    EXPECT_EQ(list[0].passes, 2);
    EXPECT_DOUBLE_EQ(list[0].summary[0].mbps.best, 200);
    run_record back;
    ASSERT_TRUE(history_get(store, 1, back).ok());
    EXPECT_EQ(back.passes, old.passes);
    // The migration gave the run the uid that the same record gets when it is read elsewhere, so
    // importing a copy of it adds nothing.
    EXPECT_EQ(back.uid, run_record_content_uid(old));
    std::vector<run_record> copy{old};
    import_outcome imported;
    ASSERT_TRUE(history_import(store, copy, imported).ok());
    EXPECT_EQ(imported.added, std::vector<bool>{false});
    EXPECT_EQ(imported.ids, std::vector<int64_t>{1});
    history_close(store);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), HISTORY_SCHEMA);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Runs stored before fingerprints get, on opening, the digest that reading the whole record gives
// (the device that names the volume, its vendor without a model, no device); a record with a
// fingerprint of its own keeps it.
TEST_F(HistoryStore, MigrationGivesEachRunTheFingerprintOfItsRecord) {
    ASSERT_TRUE(history_open(path, store).ok());
    std::vector<run_record> runs(4, fixture_record({SLOW}));
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i].started_utc = "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z";
    runs[1].volume.devices[1].model.clear();
    runs[2].volume.devices.clear();
    runs[3].fingerprint = run_fingerprint_of(runs[3], fingerprint_extras{"FW1", "rw,noatime"});
    for (run_record& r : runs) ASSERT_TRUE(history_save(store, r).ok());
    history_close(store);
    sql(path,
        "DROP INDEX runs_fingerprint; ALTER TABLE runs DROP COLUMN fingerprint;"
        "UPDATE runs SET record = json_remove(record, '$.fingerprint')"
        " WHERE started_utc < '2026-01-04'; PRAGMA user_version = 6;");

    ASSERT_TRUE(history_open(path, store).ok());
    std::vector<history_entry> list;
    ASSERT_TRUE(history_list(store, list).ok());
    ASSERT_EQ(list.size(), runs.size());
    std::reverse(list.begin(), list.end());  // oldest first, as runs
    for (size_t i = 0; i < runs.size(); ++i) {
        run_record back;
        ASSERT_TRUE(history_get(store, list[i].id, back).ok());
        EXPECT_EQ(list[i].fingerprint, back.fingerprint.digest) << i;
        std::string expected = i == 3 ? runs[3].fingerprint.digest
                                      : run_fingerprint_of(runs[i], fingerprint_extras{}).digest;
        EXPECT_EQ(list[i].fingerprint, expected) << i;
    }
    EXPECT_NE(list[0].fingerprint, list[1].fingerprint);
    EXPECT_NE(list[1].fingerprint, list[2].fingerprint);
}

// Pruning removes old runs with their passes and imports, keeps the newest of each label (or
// host) and directory unless told otherwise, and leaves a file that saves and lists as before.
TEST_F(HistoryStore, PruneKeepsTheNewestOfEachPlace) {
    ASSERT_TRUE(history_open(path, store).ok());
    struct stored {
        const char* label;
        const char* host;
        const char* dir;
        const char* started;
    };
    // Old: a, b (same place, b newer), c (another directory), d (no label: its host names it).
    // New: e, in the place of a and b.
    const stored runs[] = {{"node1", "h1", "/srv/a", "2026-01-01T00:00:00Z"},
                           {"node1", "h1", "/srv/a", "2026-01-02T00:00:00Z"},
                           {"node1", "h1", "/srv/b", "2026-01-01T00:00:00Z"},
                           {"", "h2", "/srv/a", "2026-01-01T00:00:00Z"},
                           {"node1", "h1", "/srv/a", "2026-06-01T00:00:00Z"}};
    std::vector<int64_t> ids;
    std::vector<run_record> imported;
    for (const stored& r : runs) {
        run_record record = fixture_record({SLOW, FAST}, r.started);
        record.label = r.label;
        record.host.name = r.host;
        record.settings.dir = r.dir;
        imported.push_back(record);
    }
    import_outcome outcome;
    ASSERT_TRUE(history_import(store, imported, outcome).ok());
    ids = outcome.ids;

    // The ids listed; the count of all runs, which the file keeps apart, agrees.
    auto remaining = [&] {
        std::vector<history_entry> list;
        EXPECT_TRUE(history_list(store, list).ok());
        std::vector<int64_t> out;
        for (const history_entry& e : list) out.push_back(e.id);
        std::sort(out.begin(), out.end());
        int64_t total = -1;
        EXPECT_TRUE(history_count(store, history_filter{}, total).ok());
        EXPECT_EQ(total, static_cast<int64_t>(out.size()));
        return out;
    };
    prune_outcome pruned;
    // Nothing is older than the first run.
    ASSERT_TRUE(history_prune(store, {.before_utc = "2026-01-01T00:00:00Z"}, pruned).ok());
    EXPECT_EQ(pruned.removed, 0);
    EXPECT_EQ(pruned.kept, 5);

    ASSERT_TRUE(history_prune(store, {.before_utc = "2026-05-01T00:00:00Z"}, pruned).ok());
    EXPECT_EQ(pruned.removed, 2);  // a and b: e is newer in their place
    EXPECT_EQ(pruned.kept, 3);
    EXPECT_EQ(remaining(), (std::vector<int64_t>{ids[2], ids[3], ids[4]}));
    run_record back;
    EXPECT_EQ(history_get(store, ids[0], back).status, store_status::not_found);
    ASSERT_TRUE(history_get(store, ids[2], back).ok());
    EXPECT_EQ(back.passes.size(), 2u);

    // Told so, the newest of a place goes too once it is old enough; the file is compacted.
    ASSERT_TRUE(
        history_prune(store,
                      {.before_utc = "2026-05-01T00:00:00Z", .keep_newest = false, .vacuum = true},
                      pruned)
            .ok());
    EXPECT_EQ(pruned.removed, 2);
    EXPECT_EQ(remaining(), (std::vector<int64_t>{ids[4]}));
    // No pass and no import entry of a pruned run is left behind.
    history_close(store);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char* orphans :
         {"SELECT count(*) FROM passes WHERE run_id NOT IN (SELECT id FROM runs)",
          "SELECT count(*) FROM import_runs WHERE run_id NOT IN (SELECT id FROM runs)"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, orphans, -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 0) << orphans;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    ASSERT_TRUE(history_open(path, store).ok());
    run_record next = fixture_record({FAST});
    EXPECT_TRUE(history_save(store, next).ok());
    EXPECT_EQ(remaining().size(), 2u);
}

// A file beyond the size of the whole check opens, and the damaged page refuses the command that
// reads it, as damaged, with the file left as it was.
// A history file may come from elsewhere: a stored pass is read as import reads one, and a number
// that fits no conversion refuses its run by name instead of being converted.
TEST_F(HistoryStore, StoredPassesAreReadAsImportReadsThem) {
    ASSERT_TRUE(history_open(path, store).ok());
    run_record r = fixture_record({SLOW, FAST});
    ASSERT_TRUE(history_save(store, r).ok());
    run_record kept = fixture_record({FAST});
    ASSERT_TRUE(history_save(store, kept).ok());
    history_close(store);
    // The second pass of r, its text edited in place.
    auto edit = [&](const char* from, const char* to) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "UPDATE passes SET report = replace(report, ?, ?) WHERE "
                                     "run_id = ? AND pass = 1",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, from, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, to, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, r.id);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    };
    struct Case {
        const char* from;
        const char* to;
        const char* refusal;
    } cases[] = {
        {"\"state\":3", "\"state\":4.4e61", "passes[1].state: 4.4e+61 is not a whole number"},
        {"\"file_size_mb\":", "\"file_size_mb\":1e300,\"x\":",
         "passes[1].file_size_mb: 1e+300 is not a whole number"},
        {"\"read_done\":1", "\"read_done\":4294967296",
         "passes[1].results[0].read_done: 4294967296 is not "},
    };
    for (const Case& c : cases) {
        edit(c.from, c.to);
        ASSERT_TRUE(history_open(path, store).ok());
        run_record back;
        store_result got = history_get(store, r.id, back);
        EXPECT_EQ(got.status, store_status::invalid) << c.to << ": " << got.message;
        EXPECT_NE(got.message.find("run " + std::to_string(r.id) + ": " + c.refusal),
                  std::string::npos)
            << got.message;
        EXPECT_TRUE(history_get(store, kept.id, back).ok()) << "the other run reads as before";
        history_close(store);
        edit(c.to, c.from);
    }
    ASSERT_TRUE(history_open(path, store).ok());
    run_record back;
    EXPECT_TRUE(history_get(store, r.id, back).ok());
}

TEST_F(HistoryStore, ALargeFileIsCheckedAsItIsRead) {
    ASSERT_TRUE(history_open(path, store).ok());
    for (int i = 0; i < 20; ++i) {
        run_record r = fixture_record({SLOW, FAST});
        ASSERT_TRUE(history_save(store, r).ok());
    }
    history_close(store);
    // Every page but the first, which holds the schema.
    std::string bytes = file_bytes(path);
    bytes.replace(4096, bytes.size() - 4096, std::string(bytes.size() - 4096, '\x5a'));
    write_file(path, bytes);

    history_store large;
    large.full_check_bytes = 0;  // as if the file were larger than the limit
    ASSERT_TRUE(history_open(path, large).ok());
    std::vector<history_entry> list;
    store_result listed = history_list(large, list);
    EXPECT_EQ(listed.status, store_status::damaged) << listed.message;
    EXPECT_NE(listed.message.find(path), std::string::npos) << listed.message;
    run_record more = fixture_record({FAST});
    EXPECT_FALSE(history_save(large, more).ok());
    history_close(large);
    EXPECT_EQ(file_bytes(path), bytes);
    // Within the limit the same file is refused at once.
    EXPECT_EQ(history_open(path, store).status, store_status::damaged);
}
