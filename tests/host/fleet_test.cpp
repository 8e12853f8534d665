// Records from many hosts: read from real files, imported into a real history file once each,
// chosen by name, date and import, and judged against the fleet.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fleet.h"
#include "history_store.h"
#include "record_fixture.h"
#include "record_import.h"
#include "text_width.h"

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

void expect_flags(const fleet_report& report, const std::vector<std::string>& want) {
    EXPECT_EQ(fleet_flag_notes(report), want);
}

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

// A round large enough to be read on several threads keeps the order of the paths given and of the
// names within a folder, for records and refusals alike.
TEST_F(Fleet, ManyFilesKeepTheirOrder) {
    fs::path results = dir / "results";
    std::vector<std::string> expected_records, expected_refused{"missing-1.json"};
    for (int i = 0; i < 64; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "web%02d", i);
        if (i % 7 == 3) {
            write(results / name / "a.json", "{\"schema\": 1");
            expected_refused.push_back("results/" + std::string(name) + "/a.json");
        } else {
            write(results / name / "a.json", run_record_to_json(host_run(name, 1.0)));
            expected_records.push_back(name);
        }
    }
    expected_refused.push_back("missing-2.json");
    fs::path single = dir / "single.json";
    write(single, run_record_to_json(host_run("single", 1.0)));
    expected_records.push_back("single");

    import_files files;
    import_files_read({(dir / "missing-1.json").string(), results.string(),
                       (dir / "missing-2.json").string(), single.string()},
                      files);
    std::vector<std::string> records, refused;
    for (const run_record& r : files.records) records.push_back(r.label);
    for (const refused_file& r : files.refused)
        refused.push_back(fs::path(r.file).lexically_relative(dir).generic_string());
    EXPECT_EQ(records, expected_records);
    EXPECT_EQ(refused, expected_refused);
    ASSERT_EQ(files.files.size(), files.records.size());
    EXPECT_NE(files.files.back().find("single.json"), std::string::npos);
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

history_entry entry_of(const run_record& r, int64_t id, const std::string& dir = "/data") {
    history_entry e;
    e.id = id;
    e.label = r.label;
    e.host = r.host.name;
    e.dir = dir;
    e.started_utc = r.started_utc;
    e.round = r.round;
    e.fs_type = r.volume.fs_type;
    e.summary = r.summary;
    return e;
}

// The rule, case by case: each host's scale of the same disk, and which of them are flagged.
TEST_F(Fleet, FlagsTheHostsFarFromTheRest) {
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
        {"two hosts: neither is the odd one", {1.0, 0.1}, {false, false}},
        {"three hosts are enough", {1.0, 1.0, 0.5}, {false, false, true}},
        {"a host too slow for the reports' two decimals",
         {1.0, 1.0, 1.0, 1.0, 0.00001},
         {false, false, false, false, true}},
        // Equal disks: the floor puts the line at -24.9 % and +33.1 %.
        {"an equal fleet, one host 20 % slow",
         {1.0, 1.0, 1.0, 1.0, 0.8},
         {false, false, false, false, false}},
        {"an equal fleet, one host 30 % slow",
         {1.0, 1.0, 1.0, 1.0, 0.7},
         {false, false, false, false, true}},
        {"an equal fleet, one host 40 % fast",
         {1.0, 1.0, 1.0, 1.0, 1.4},
         {false, false, false, false, true}},
    };
    for (const fleet_case& c : cases) {
        std::vector<history_entry> runs;
        for (size_t i = 0; i < c.scales.size(); ++i)
            runs.push_back(entry_of(host_run("h" + std::to_string(i), c.scales[i]),
                                    static_cast<int64_t>(i + 1)));
        fleet_report report = fleet_build(runs);
        ASSERT_EQ(report.members.size(), c.scales.size()) << c.what;
        ASSERT_EQ(report.tests.size(), 8u) << c.what;
        for (size_t m = 0; m < c.scales.size(); ++m)
            for (size_t t = 0; t < report.tests.size(); ++t)
                EXPECT_EQ(report.cells[m][t].outlier, c.flagged[m])
                    << c.what << ", host " << m << ", test " << t;
    }
}

// Five hosts as a fleet showed them: in one test a host at +385.8 % that quartiles let pass (the
// third quartile was itself far off), in another a host at -17.4 % among hosts within 1 %, which
// quartiles flagged. Median and MAD flag the first; the second is judged against the floor.
TEST_F(Fleet, TheFiveHostCase) {
    const double seq[] = {98.0, 100.0, 100.0, 190.0, 485.8};
    const double rnd[] = {100.0, 100.5, 99.5, 101.0, 82.6};
    std::vector<history_entry> runs;
    for (int i = 0; i < 5; ++i) {
        std::vector<double> figures(8, 0.0);
        figures[0] = seq[i];
        figures[4] = rnd[i];
        run_record r = fixture_record({figures});
        r.label = "h" + std::to_string(i);
        r.host.name = r.label;
        runs.push_back(entry_of(r, i + 1));
    }
    fleet_report report = fleet_build(runs);
    EXPECT_NEAR(report.cells[4][0].diff_pct, 385.8, 1e-9);
    EXPECT_TRUE(report.cells[4][0].outlier);
    EXPECT_TRUE(report.cells[3][0].outlier) << "+90 % beside three equal hosts";
    for (int m = 0; m < 3; ++m) EXPECT_FALSE(report.cells[m][0].outlier) << m;
    EXPECT_NEAR(report.cells[4][4].diff_pct, -17.4, 1e-9);
    EXPECT_FALSE(report.cells[4][4].outlier);
    EXPECT_DOUBLE_EQ(report.tests[4].spread_log, std::log1p(FLEET_SPREAD_FLOOR_PCT / 100.0));
    EXPECT_NEAR(report.tests[4].low_fence, 100.0 * std::pow(1.1, -FLEET_SPREADS), 1e-9);
    // The rule says where equal disks are flagged, from the constants.
    std::string rule = fleet_rule_text();
    for (const char* part : {"24.9% below", "33.1% above", "3 or more hosts"})
        EXPECT_NE(rule.find(part), std::string::npos) << part << " in " << rule;
    // Each flagged host in a sentence: how far, in which test, what to do; the others not named.
    expect_flags(report, {"h3 is 90% faster than the fleet's median in SEQ1M Q8T1 Read: check "
                          "that it measured its disk, not a cache.",
                          "h4 is 386% faster than the fleet's median in SEQ1M Q8T1 Read: check "
                          "that it measured its disk, not a cache."});
    report.cells[4][4].outlier = report.cells[4][4].low = true;
    report.cells[4][1].outlier = report.cells[4][1].low = true;
    report.cells[4][1].diff_pct = -47.2;
    expect_flags(report, {"h3 is 90% faster than the fleet's median in SEQ1M Q8T1 Read: check "
                          "that it measured its disk, not a cache.",
                          "h4 is 47% slower than the fleet's median in SEQ1M Q8T1 Write, 17% "
                          "slower in RND4K Q32T1 Read: look at it.",
                          "h4 is 386% faster than the fleet's median in SEQ1M Q8T1 Read: check "
                          "that it measured its disk, not a cache."});
    // Every format a person reads carries them.
    for (render_format f :
         {render_format::markdown, render_format::html, render_format::svg, render_format::json})
        EXPECT_NE(render_fleet(report, f).find("h4 is 47% slower"), std::string::npos)
            << render_format_info(f).name;
    EXPECT_NE(render_fleet_text(report).find("h4 is 47% slower"), std::string::npos);
}

// Storage that hosts share: the same device serial or the same network file system, across
// hosts; a local device's path, tmpfs, or one host's two directories say nothing.
TEST_F(Fleet, NamesHostsOnSharedStorage) {
    struct storage_case {
        const char* what;
        std::vector<run_storage> storage;  // ids 1 to 4: hosts a, b, c, and a's second directory
        std::vector<int> shares;
    };
    const storage_case cases[] = {
        {"one serial on two hosts",
         {{1, "/dev/sdb1", {"S1"}}, {2, "/dev/sdb1", {"S1"}}, {3, "/dev/sdb1", {"S2"}}},
         {0, 0, -1, -1}},
        {"local device paths alike, serials apart",
         {{1, "/dev/sda1", {"A"}}, {2, "/dev/sda1", {"B"}}, {3, "tmpfs", {}}, {4, "tmpfs", {}}},
         {-1, -1, -1, -1}},
        {"one NFS export",
         {{1, "nas:/export", {}}, {2, "//nas/share", {}}, {3, "nas:/export", {}}},
         {0, -1, 0, -1}},
        {"one host's two directories on one disk",
         {{1, "/dev/sda1", {"S1"}}, {4, "/dev/sda2", {"S1"}}},
         {-1, -1, -1, -1}},
    };
    for (const storage_case& c : cases) {
        std::vector<history_entry> runs = {
            entry_of(host_run("a", 1.0), 1), entry_of(host_run("b", 1.0), 2),
            entry_of(host_run("c", 1.0), 3), entry_of(host_run("a", 1.0), 4, "/data2")};
        fleet_report report = fleet_build(runs);
        fleet_note_storage(report, c.storage);
        // By name: a:/data, a:/data2, b, c.
        const int64_t order[] = {1, 4, 2, 3};
        for (size_t m = 0; m < 4; ++m) {
            ASSERT_EQ(report.members[m].id, order[m]);
            EXPECT_EQ(report.members[m].shares, c.shares[order[m] - 1])
                << c.what << ", " << report.members[m].name;
        }
        if (c.shares[0] == 0) {
            ASSERT_EQ(report.shared.size(), 1u) << c.what;
            std::string text = render_fleet_text(report);
            EXPECT_NE(text.find("kvdiskbench_serial=1"), std::string::npos) << text;
        }
    }
}

// A table for a terminal fits its width: test columns go from the last, and are named; a pipe
// gets them all.
TEST_F(Fleet, TextFitsTheTerminal) {
    std::vector<history_entry> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(
            entry_of(host_run("host-with-a-long-name-" + std::to_string(i), 1.0), i + 1));
    fleet_report report = fleet_build(runs);
    auto widest = [](const std::string& text) {
        size_t most = 0, start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            most = std::max(most, text_width(text.substr(start, end - start)));
            start = end + 1;
        }
        return most;
    };
    std::string all = render_fleet_text(report);
    EXPECT_EQ(all.find("Left out"), std::string::npos);
    EXPECT_GT(widest(all.substr(0, all.find("\n\n"))), 200u);
    for (size_t columns : {200u, 120u, 80u}) {
        std::string text = render_fleet_text(report, columns);
        std::string table = text.substr(0, text.find("\n\n"));
        EXPECT_LE(widest(table), columns) << columns << "\n" << table;
        EXPECT_NE(text.find("Left out for the terminal's width: "), std::string::npos);
        EXPECT_NE(text.find(std::string(TEST_CATALOGUE[7].label) + " ("), std::string::npos)
            << "the last test is named\n"
            << text;
        EXPECT_NE(table.find("2026-03-01 10:00"), std::string::npos) << "every row is dated";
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

namespace {

std::string manifest_text(const std::string& round, const std::string& started,
                          const std::string& hosts) {
    return "{\"kind\": \"kvdiskbench-round\", \"round\": \"" + round + "\", \"started_utc\": \"" +
           started + "\", \"hosts\": [" + hosts + "]}";
}

std::string host_text(const std::string& name, const std::string& state,
                      const std::string& why = "") {
    return "{\"name\": \"" + name + "\", \"state\": \"" + state + "\", \"why\": \"" + why + "\"}";
}

}  // namespace

// A manifest comes from another machine: anything its controller would not write is named with
// its field and the manifest skipped, while the records beside it are still read.
TEST_F(Fleet, ReadsRoundManifestsAsHostileInput) {
    std::string many;
    for (size_t i = 0; i <= ROUND_MOST_HOSTS; ++i)
        many += (i ? "," : "") + host_text("h" + std::to_string(i), "measured");
    const std::string ok_hosts = host_text("web1", "measured") + "," +
                                 host_text("web2", "unreachable", "ssh: connect timed out") + "," +
                                 host_text("<b>web3</b>", "refused", "a <i>why</i>");
    struct manifest_case {
        const char* what;
        std::string text;
        const char* refusal;  // empty: read
    };
    const manifest_case cases[] = {
        {"a good one", manifest_text("20261226T064500Z", "2026-12-26T06:45:00Z", ok_hosts), ""},
        {"another kind",
         "{\"kind\": \"kvdiskbench-run\", \"round\": \"r\", \"started_utc\": "
         "\"2026-12-26T06:45:00Z\", \"hosts\": []}",
         "kind: \"kvdiskbench-run\" is not \"kvdiskbench-round\""},
        {"a round id with a slash", manifest_text("../r", "2026-12-26T06:45:00Z", ""),
         "round: \"../r\" is not 1 to 64"},
        {"a start in another form", manifest_text("r1", "26/12/2026", ""),
         "started_utc: \"26/12/2026\" is not a moment"},
        {"a name with control characters",
         manifest_text("r1", "2026-12-26T06:45:00Z",
                       host_text("web\\u001b]0;x\\u0007", "measured")),
         "hosts[0].name: "},
        {"a state not of the four",
         manifest_text("r1", "2026-12-26T06:45:00Z", host_text("web1", "lost")),
         "hosts[0].state: \"lost\" is not measured, unreachable, refused or failed"},
        {"a name twice",
         manifest_text("r1", "2026-12-26T06:45:00Z",
                       host_text("web1", "measured") + "," + host_text("web1", "failed")),
         "hosts[1].name: \"web1\" is listed twice"},
        {"a huge list", manifest_text("r1", "2026-12-26T06:45:00Z", many),
         "hosts: 100001 hosts, more than 100000"},
        {"a host that is not an object", manifest_text("r1", "2026-12-26T06:45:00Z", "[[[1]]]"),
         "hosts[0]: [[[1]]] is not an object"},
        {"nested too deep", "{\"kind\": " + std::string(40, '[') + std::string(40, ']') + "}",
         "nested deeper than 8 levels"},
        {"not JSON", "kvdiskbench-round", "not JSON text of a round manifest"},
    };
    for (const manifest_case& c : cases) {
        fs::path results = dir / "results";
        fs::remove_all(results);
        write(results / "web1" / "a.json", run_record_to_json(host_run("web1", 1.0)));
        write(results / ROUND_MANIFEST_FILE, c.text);
        import_files files;
        import_files_read({results.string()}, files);
        EXPECT_EQ(files.records.size(), 1u) << c.what;
        if (std::string(c.refusal).empty()) {
            ASSERT_TRUE(files.refused.empty()) << c.what << ": " << files.refused[0].why;
            ASSERT_EQ(files.rounds.size(), 1u);
            const round_manifest& m = files.rounds[0];
            EXPECT_EQ(m.round, "20261226T064500Z");
            ASSERT_EQ(m.hosts.size(), 3u);
            EXPECT_EQ(m.hosts[1].why, "ssh: connect timed out");
            EXPECT_EQ(m.hosts[2].name, "<b>web3</b>") << "markup is escaped where it is shown";
        } else {
            EXPECT_TRUE(files.rounds.empty()) << c.what;
            ASSERT_EQ(files.refused.size(), 1u) << c.what;
            EXPECT_NE(files.refused[0].file.find(ROUND_MANIFEST_FILE), std::string::npos);
            EXPECT_NE(files.refused[0].why.find(c.refusal), std::string::npos)
                << c.what << ": " << files.refused[0].why;
        }
    }
}

// The controller writes the manifest at the top of the round's folder and each host's records in a
// folder of its own: a host cannot bring the round a manifest, nor a record in another's name. A
// folder of rounds holds to it round by round; a folder that is no round takes records as they are.
TEST_F(Fleet, ARoundsFoldersSpeakOnlyForTheirHosts) {
    auto by = [](const std::string& label, const std::string& host) {
        run_record r = host_run(label, 1.0, "2026-03-02T10:00:00Z");
        r.host.name = host;
        return run_record_to_json(r);
    };
    const std::string controllers =
        manifest_text("r1", "2026-03-01T10:00:00Z", host_text("web1", "measured"));
    fs::path round = dir / "rounds" / "r1";
    write(round / ROUND_MANIFEST_FILE, controllers);
    write(round / "web1" / "a.json", by("web1", "web1.example"));
    write(round / "web1" / "unlabelled.json", by("", "web1"));
    write(round / "web1" / "stranded" / "b.json", by("web1", "web1.example"));
    write(round / "web2" / "as-web1.json", by("web1", "web2.example"));
    write(round / "web2" / "unlabelled.json", by("", "web1"));
    // Sorts after the controller's, so that it came last when any manifest was read.
    write(round / "zz" / ROUND_MANIFEST_FILE,
          manifest_text("r1", "2026-03-01T10:00:00Z", host_text("ghost", "measured")));
    write(round / "zz" / "inner" / ROUND_MANIFEST_FILE, controllers);
    write(round / "zz" / "inner" / "x.json", by("x", "x"));
    write(round / "by-controller.json", by("elsewhere", "elsewhere"));
    write(dir / "loose" / "web9" / "a.json", by("web1", "web1.example"));

    const std::string not_its_manifest =
        ": a round's manifest is read only from its round's folder, " + round.string();
    struct import_case {
        const char* what;
        fs::path given;
        bool manifest;                     // the controller's is read
        std::vector<std::string> taken;    // file names of the records read, in order
        std::vector<std::string> refused;  // paths below the folder given, with why
    } cases[] = {
        {"the round's folder",
         round,
         true,
         {"by-controller.json", "a.json", "b.json", "unlabelled.json"},
         {"web2/as-web1.json: the record says it is from web1 but came home in the folder of web2",
          "web2/unlabelled.json: the record says it is from web1 but came home in the folder of "
          "web2",
          "zz/inner/kvdiskbench-round.json" + not_its_manifest,
          "zz/inner/x.json: the record says it is from x but came home in the folder of zz",
          "zz/kvdiskbench-round.json" + not_its_manifest}},
        {"a folder of rounds",
         dir / "rounds",
         true,
         {"by-controller.json", "a.json", "b.json", "unlabelled.json"},
         {"r1/web2/as-web1.json: ", "r1/web2/unlabelled.json: ",
          "r1/zz/inner/kvdiskbench-round.json: ", "r1/zz/inner/x.json: ",
          "r1/zz/kvdiskbench-round.json: "}},
        {"a host's folder on its own",
         round / "zz",
         false,
         {},
         {"inner/kvdiskbench-round.json" + not_its_manifest,
          "inner/x.json: the record says it is from x but came home in the folder of zz",
          "kvdiskbench-round.json" + not_its_manifest}},
        {"a folder that is no round", dir / "loose", false, {"a.json"}, {}},
    };
    for (const import_case& c : cases) {
        import_files files;
        import_files_read({c.given.string()}, files);
        std::vector<std::string> taken, refused;
        for (const std::string& f : files.files) taken.push_back(fs::path(f).filename().string());
        for (const refused_file& r : files.refused)
            refused.push_back(fs::path(r.file).lexically_relative(c.given).generic_string() + ": " +
                              r.why);
        EXPECT_EQ(taken, c.taken) << c.what;
        ASSERT_EQ(refused.size(), c.refused.size()) << c.what;
        for (size_t i = 0; i < refused.size(); ++i)
            EXPECT_EQ(refused[i].rfind(c.refused[i], 0), 0u) << c.what << ": " << refused[i];
        ASSERT_EQ(files.rounds.size(), c.manifest ? 1u : 0u) << c.what;
        if (!c.manifest) continue;
        ASSERT_EQ(files.rounds[0].hosts.size(), 1u) << c.what;
        EXPECT_EQ(files.rounds[0].hosts[0].name, "web1") << c.what;
    }
    // Named on its own, a file is read for what it is.
    import_files alone;
    import_files_read(
        {(round / "zz" / ROUND_MANIFEST_FILE).string(), (round / "web2" / "as-web1.json").string()},
        alone);
    EXPECT_EQ(alone.rounds.size(), 1u);
    EXPECT_EQ(alone.records.size(), 1u);
}

// The default report is the newest round by its start, not the latest import; it dates every row
// and names the inventory's hosts without a result: those the manifest says were not measured and
// those it says were but whose record never came home. Another round by its id; a history without
// rounds reports its latest import.
TEST_F(Fleet, TheLatestRoundByDefault) {
    auto import = [&](std::vector<run_record> records, std::vector<round_manifest> rounds) {
        import_outcome out;
        ASSERT_TRUE(history_import(store, records, out, rounds).ok());
    };
    auto in_round = [](const std::string& label, const std::string& round,
                       const std::string& started) {
        run_record r = host_run(label, 1.0, started);
        r.round = round;
        return r;
    };
    auto read = [&](history_filter filter) {
        fleet_report report;
        EXPECT_TRUE(fleet_report_read(store, filter, report).ok());
        return report;
    };
    auto names = [](const fleet_report& r) {
        std::vector<std::string> out;
        for (const fleet_member& m : r.members) out.push_back(m.name);
        return out;
    };

    import({host_run("plain", 1.0, "2026-02-01T00:00:00Z")}, {});
    EXPECT_EQ(names(read({})), std::vector<std::string>{"plain"}) << "no rounds: the last import";

    round_manifest newer{"r-new",
                         "2026-03-02T00:00:00Z",
                         {{"a", "measured", ""},
                          {"b", "measured", ""},
                          {"c", "unreachable", "ssh: connection timed out"},
                          {"d", "measured", ""}}};
    import({in_round("a", "r-new", "2026-03-02T00:01:00Z"),
            in_round("b", "r-new", "2026-03-02T00:02:00Z"),
            // An earlier round's figures of c must not stand in for this round's.
            in_round("c", "r-old", "2026-03-01T00:01:00Z")},
           {newer});
    // Imported last, but started earlier: a stranded record brought home by a later round.
    round_manifest older{"r-old", "2026-03-01T00:00:00Z", {{"c", "measured", ""}}};
    import({in_round("c", "r-old", "2026-03-01T00:01:00Z")}, {older});

    fleet_report latest = read({});
    EXPECT_EQ(latest.round, "r-new");
    EXPECT_EQ(latest.round_started_utc, "2026-03-02T00:00:00Z");
    EXPECT_EQ(names(latest), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(latest.members[1].started_utc, "2026-03-02T00:02:00Z");
    ASSERT_EQ(latest.missing.size(), 2u);
    EXPECT_EQ(latest.missing[0].name, "c");
    EXPECT_EQ(latest.missing[0].state, "unreachable");
    EXPECT_EQ(latest.missing[0].why, "ssh: connection timed out");
    EXPECT_EQ(latest.missing[1].name, "d");
    EXPECT_EQ(latest.missing[1].why, "measured, but no record of it was imported");
    for (render_format f : {render_format::json, render_format::csv, render_format::markdown,
                            render_format::svg, render_format::html}) {
        std::string out = render_fleet(latest, f);
        EXPECT_NE(out.find("2026-03-02"), std::string::npos) << render_extension(f);
        if (f != render_format::csv) {
            EXPECT_NE(out.find("ssh: connection timed out"), std::string::npos)
                << render_extension(f);
        }
    }
    std::string text = render_fleet_text(latest);
    EXPECT_NE(text.find("Round r-new, started 2026-03-02 00:00:00 UTC: 2 of 4 hosts with a result"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  c: unreachable: ssh: connection timed out\n"), std::string::npos);

    history_filter old;
    old.round = "r-old";
    fleet_report earlier = read(old);
    EXPECT_EQ(names(earlier), std::vector<std::string>{"c"});
    EXPECT_TRUE(earlier.missing.empty());

    // The round imported again takes the newer manifest's word.
    newer.hosts[2] = {"c", "failed", "no space left on device"};
    import({}, {newer});
    latest = read({});
    ASSERT_EQ(latest.missing.size(), 2u);
    EXPECT_EQ(latest.missing[0].state, "failed");

    // Narrowed by name, the round's list is not the hosts shown, and is not given.
    history_filter some;
    some.round = "r-new";
    some.name_glob = "a";
    EXPECT_TRUE(read(some).missing.empty());
}
