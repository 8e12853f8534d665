// Records from many hosts: read from real files, imported into a real history file once each,
// chosen by name, date and import, and judged against the fleet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fleet.h"
#include "history_store.h"
#include "record_fixture.h"
#include "record_import.h"

namespace {

namespace fs = std::filesystem;

const std::vector<double> DISK = {200, 100, 160, 80, 40, 20, 10, 4};

// One host's run: every test at `scale` times DISK.
run_record host_run(const std::string& label, double scale,
                    const std::string& started = "2026-03-01T10:00:00Z") {
    std::vector<double> figures;
    for (double v : DISK) figures.push_back(v * scale);
    run_record r = fixture_record({figures}, started);
    r.label = label;
    r.host.name = label + ".example";
    r.uid = run_record_new_uid();
    return r;
}

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kvdb-fleet-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ASSERT_TRUE(history_open((dir / "history.sqlite").string(), store).ok());
    }
    void TearDown() override {
        history_close(store);
        fs::remove_all(dir);
    }
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::vector<history_entry> query(const history_filter& filter) {
        std::vector<history_entry> out;
        EXPECT_TRUE(history_query(store, filter, out).ok());
        return out;
    }
    fs::path dir;
    history_store store;
};

}  // namespace

// A results folder as the playbook leaves it: one folder per host, a damaged record, one from a
// newer program, records nested too deep and a stray file; the good ones are read, the bad ones
// named.
TEST_F(Fleet, ReadsAFolderOfRecordsAndNamesWhatItSkips) {
    fs::path results = dir / "results";
    write(results / "web1" / "a.json", run_record_to_json(host_run("web1", 1.0)));
    write(results / "web2" / "a.json", run_record_to_json(host_run("web2", 1.0)));
    std::string whole = run_record_to_json(host_run("web3", 1.0));
    write(results / "web3" / "cut.json", whole.substr(0, whole.size() / 2));
    std::string newer = run_record_to_json(host_run("web4", 1.0));
    newer.replace(newer.find("\"schema\": 1"), 11, "\"schema\": 7");
    write(results / "web4" / "newer.json", newer);
    write(results / "web4" / "notes.txt", "not a record");
    write(results / "web5" / "empty.json", "");
    // Passes of nested brackets, deep enough to overflow the stack of a walk on either platform.
    for (size_t levels : {100000u, 20000u}) {
        std::string record = run_record_to_json(host_run("web6", 1.0), -1);
        record = record.substr(0, record.rfind("\"passes\":[")) + "\"passes\":[" +
                 std::string(levels, '[') + std::string(levels, ']') + "]}";
        write(results / "web6" / ("deep-" + std::to_string(levels) + ".json"), record);
    }
    write(results / "web7" / "a.json", run_record_to_json(host_run("web7", 1.0)));

    import_files files;
    import_files_read({results.string(), (dir / "missing.json").string()}, files);
    ASSERT_EQ(files.records.size(), 3u);
    EXPECT_EQ(files.records[0].label, "web1");
    EXPECT_EQ(files.records[1].label, "web2");
    EXPECT_EQ(files.records[2].label, "web7");
    std::vector<std::string> refused;
    for (const refused_file& r : files.refused)
        refused.push_back(fs::path(r.file).filename().string() + ": " + r.why);
    ASSERT_EQ(refused.size(), 6u);
    EXPECT_NE(refused[0].find("cut.json: "), std::string::npos);
    EXPECT_NE(refused[1].find("newer.json: run record schema 7 is newer"), std::string::npos)
        << refused[1];
    EXPECT_NE(refused[2].find("empty.json: "), std::string::npos);
    EXPECT_EQ(refused[3], "deep-100000.json: nested deeper than 32 levels");
    EXPECT_EQ(refused[4], "deep-20000.json: nested deeper than 32 levels");
    EXPECT_EQ(refused[5], "missing.json: no such file or directory");
}

// The same records imported twice are stored once; the second import still names them all, so
// that the fleet of the latest import is the same. A copy without a uid is known by its content.
TEST_F(Fleet, ImportStoresEachRecordOnce) {
    std::vector<run_record> batch = {host_run("a", 1.0), host_run("b", 1.0)};
    run_record without_uid = host_run("c", 1.0);
    without_uid.uid.clear();
    batch.push_back(without_uid);
    import_outcome first, second;
    std::vector<run_record> again = batch;
    ASSERT_TRUE(history_import(store, batch, first).ok());
    EXPECT_EQ(first.added, (std::vector<bool>{true, true, true}));
    ASSERT_TRUE(history_import(store, again, second).ok());
    EXPECT_EQ(second.added, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(second.ids, first.ids);
    EXPECT_EQ(query(history_filter{}).size(), 3u);
    history_filter last;
    last.last_import = true;
    EXPECT_EQ(query(last).size(), 3u);

    // A run saved on this host with a uid that is stored already is refused, not stored twice.
    run_record copy = batch[0];
    EXPECT_EQ(history_save(store, copy).status, store_status::duplicate);
    run_record stored;
    ASSERT_TRUE(history_get(store, first.ids[0], stored).ok());
    EXPECT_EQ(stored.uid, batch[0].uid);
    EXPECT_EQ(stored.label, "a");
}

TEST_F(Fleet, QueriesByNameDateImportAndPage) {
    std::vector<run_record> early = {host_run("rack1-a", 1.0, "2026-03-01T10:00:00Z"),
                                     host_run("rack2-a", 1.0, "2026-03-02T10:00:00Z")};
    std::vector<run_record> late = {host_run("rack1-b", 1.0, "2026-03-05T10:00:00Z")};
    import_outcome out;
    ASSERT_TRUE(history_import(store, early, out).ok());
    ASSERT_TRUE(history_import(store, late, out).ok());
    run_record unlabelled = host_run("", 1.0, "2026-03-06T10:00:00Z");
    unlabelled.host.name = "rack1-c";
    ASSERT_TRUE(history_save(store, unlabelled).ok());

    auto names = [&](const history_filter& f) {
        std::vector<std::string> labels;
        for (const history_entry& e : query(f))
            labels.push_back(e.label.empty() ? e.host : e.label);
        return labels;
    };
    history_filter by_name;
    by_name.name_glob = "rack1-*";
    EXPECT_EQ(names(by_name), (std::vector<std::string>{"rack1-c", "rack1-b", "rack1-a"}));
    history_filter since;
    since.since_utc = "2026-03-02";
    EXPECT_EQ(names(since), (std::vector<std::string>{"rack1-c", "rack1-b", "rack2-a"}));
    history_filter last;
    last.last_import = true;
    EXPECT_EQ(names(last), (std::vector<std::string>{"rack1-b"}));
    history_filter page;
    page.limit = 2;
    page.offset = 2;
    EXPECT_EQ(names(page), (std::vector<std::string>{"rack2-a", "rack1-a"}));
    int64_t count = 0;
    ASSERT_TRUE(history_count(store, by_name, count).ok());
    EXPECT_EQ(count, 3);
}

// The rule, case by case: each host's scale of the same disk, and which of them are flagged.
TEST_F(Fleet, FlagsTheHostsOutsideTheSpread) {
    struct fleet_case {
        const char* what;
        std::vector<double> scales;
        std::vector<bool> flagged;
    };
    const fleet_case cases[] = {
        {"one slow host among equals",
         {1.0, 1.02, 0.98, 1.01, 0.2},
         {false, false, false, false, true}},
        {"one fast host among equals",
         {1.0, 1.02, 0.98, 1.01, 3.0},
         {false, false, false, false, true}},
        {"noise of a few percent",
         {1.0, 1.03, 0.97, 1.05, 0.95},
         {false, false, false, false, false}},
        {"wide spread, nobody apart",
         {1.0, 2.0, 4.0, 0.5, 1.5},
         {false, false, false, false, false}},
        {"too few hosts to judge", {1.0, 1.0, 0.1}, {false, false, false}},
        {"a host too slow for the reports' two decimals",
         {1.0, 1.0, 1.0, 1.0, 0.00001},
         {false, false, false, false, true}},
        {"an equal fleet, one host just off",
         {1.0, 1.0, 1.0, 1.0, 0.93},
         {false, false, false, false, false}},
    };
    for (const fleet_case& c : cases) {
        std::vector<history_entry> runs;
        for (size_t i = 0; i < c.scales.size(); ++i) {
            run_record r = host_run("h" + std::to_string(i), c.scales[i]);
            history_entry e;
            e.id = static_cast<int64_t>(i + 1);
            e.label = r.label;
            e.host = r.host.name;
            e.dir = "/data";
            e.summary = r.summary;
            runs.push_back(e);
        }
        fleet_report report = fleet_build(runs);
        ASSERT_EQ(report.members.size(), c.scales.size()) << c.what;
        ASSERT_EQ(report.tests.size(), 8u) << c.what;
        for (size_t m = 0; m < c.scales.size(); ++m)
            for (size_t t = 0; t < report.tests.size(); ++t)
                EXPECT_EQ(report.cells[m][t].outlier, c.flagged[m])
                    << c.what << ", host " << m << ", test " << t;
    }
}

// The median of an even count lies between the middle two; the differences are from it.
TEST_F(Fleet, MedianAndDifferences) {
    std::vector<history_entry> runs;
    int64_t id = 0;
    for (double scale : {1.0, 2.0, 3.0, 4.0}) {
        run_record r = host_run("h" + std::to_string(++id), scale);
        runs.push_back(history_entry{id, r.uid, r.label, r.host.name, r.started_utc, "", "",
                                     "/data", 64, 1, run_outcome::done, r.summary, "", ""});
    }
    // A second directory of one host is its own row; an older run of the same host and directory
    // is left out.
    run_record second = host_run("h1", 2.5);
    runs.push_back(history_entry{9, second.uid, "h1", "", second.started_utc, "", "", "/data2", 64,
                                 1, run_outcome::done, second.summary, "", ""});
    runs.push_back(history_entry{10, "", "h2", "", "2026-01-01T00:00:00Z", "", "", "/data", 64, 1,
                                 run_outcome::done, host_run("h2", 9.0).summary, "", ""});
    fleet_report report = fleet_build(runs);
    ASSERT_EQ(report.members.size(), 5u);
    EXPECT_EQ(report.older_left_out, 1);
    EXPECT_EQ(report.members[0].name, "h1:/data");
    EXPECT_EQ(report.members[1].name, "h1:/data2");
    EXPECT_EQ(report.members[2].name, "h2");
    // SEQ1M Q8T1 Read: 200, 500, 400, 600, 800 MB/s.
    EXPECT_DOUBLE_EQ(report.tests[0].median, 500.0);
    EXPECT_DOUBLE_EQ(report.cells[0][0].diff_pct, -60.0);
    EXPECT_DOUBLE_EQ(report.cells[4][0].diff_pct, 60.0);
    for (render_format f : {render_format::json, render_format::csv, render_format::markdown,
                            render_format::svg, render_format::html})
        EXPECT_NE(render_fleet(report, f).find("h1:/data2"), std::string::npos);
}
