// The metrics text as node_exporter and Prometheus read it, and the textfile that a run merges
// into the one before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "openmetrics.h"
#include "record_fixture.h"
#include "render.h"

namespace {

// Splits at each newline and leaves the newline off, so "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines. The text must end in a newline, as the next line is taken to start
// one past the newline found.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The sample lines of one family, in order.
std::vector<std::string> series(const std::string& text, const std::string& family) {
    // The character after the name is part of the match: "{" opens labels and a space precedes a
    // bare value. Without it kvdiskbench_last_run_success would also collect the lines of a longer
    // name such as kvdiskbench_last_run_successes. HELP and TYPE lines start with "#" and so do
    // not match.
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text))
        if (line.rfind(family + "{", 0) == 0 || line.rfind(family + " ", 0) == 0)
            out.push_back(line);
    return out;
}

// Compares whole lines, not substrings: a search for "...} 1" must not be satisfied by "...} 12.5"
// or by a line with something after the value.
bool has_line(const std::string& text, const std::string& line) {
    std::vector<std::string> all = lines_of(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// The four labels that name the fixture's place, in the order the program writes them. Expected
// lines are compared as text, so a change of that order fails the tests here even if the labels
// mean the same.
const std::string WHO = "host=\"bench-host\",directory=\"/data\",device=\"sdb1\",fstype=\"ext4\"";

}  // namespace

TEST(OpenMetrics, GoodRunCarriesItsFiguresUnderEveryFamilysHelpAndType) {
    // Two passes, to tell the best figure from the first or the last one: the first test is best
    // in pass one (100 over 90), the second in pass two (60 over 50).
    run_record r = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}, {90, 60, 70, 30, 25, 9, 4, 1}});
    r.elapsed_s = 12.5;
    std::string text = render_record(r, render_format::openmetrics);

    // Stops the test on a shorter text, where size() - 6 would wrap around and substr would throw.
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // Every sample follows its family's HELP and TYPE, and every family is declared once.
    std::string family;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("# HELP ", 0) == 0) {
            // The name starts after the seven characters of "# HELP " and runs to the next space.
            family = line.substr(7, line.find(' ', 7) - 7);
            // The first and the last place of the declaration are the same only if there is just
            // one. The space after the name keeps a longer family name from counting as this one.
            EXPECT_EQ(text.find("# HELP " + family + " "), text.rfind("# HELP " + family + " "));
        } else if (line.rfind("# TYPE ", 0) == 0) {
            // Comparing the whole line also shows that TYPE names the same family as the HELP line
            // before it.
            EXPECT_EQ(line, "# TYPE " + family + " gauge");
        } else if (line != "# EOF") {
            EXPECT_EQ(line.rfind(family, 0), 0u) << line;
            EXPECT_EQ(line.rfind("kvdiskbench_", 0), 0u) << line;
        }
    }
    EXPECT_TRUE(has_line(text, "kvdiskbench_last_run_timestamp_seconds{" + WHO + "} 1767323045"))
        << text;
    EXPECT_TRUE(has_line(text, "kvdiskbench_last_run_duration_seconds{" + WHO + "} 12.5"));
    EXPECT_TRUE(has_line(text, "kvdiskbench_last_run_success{" + WHO + "} 1"));
    // Each outcome has a series of its own, 1 for the one that happened and 0 for the others
    // checked, so "refused" is present with 0 rather than left out.
    EXPECT_TRUE(has_line(text, "kvdiskbench_last_run_outcome{" + WHO + ",outcome=\"done\"} 1"));
    EXPECT_TRUE(has_line(text, "kvdiskbench_last_run_outcome{" + WHO + ",outcome=\"refused\"} 0"));
    EXPECT_TRUE(
        has_line(text, "kvdiskbench_last_success_timestamp_seconds{" + WHO + "} 1767323045"));
    // The pass with the best MB/s gives the test's IOPS and latency.
    std::string write_q1 = "{" + WHO + ",test=\"seq1m-q8t1\",direction=\"write\"} ";
    // 60 MB/s from the second pass, in bytes: 60 * 1,000,000 = 60000000.
    EXPECT_TRUE(has_line(text, "kvdiskbench_throughput_bytes_per_second" + write_q1 + "60000000"));
    EXPECT_TRUE(has_line(text, "kvdiskbench_operations_per_second" + write_q1 + "600"));
    EXPECT_TRUE(has_line(text, "kvdiskbench_mean_latency_seconds" + write_q1 + "1.67e-05"));
    // One series for each of the eight tests, though the record has two passes.
    EXPECT_EQ(series(text, "kvdiskbench_throughput_bytes_per_second").size(), 8u);
    EXPECT_TRUE(series(text, "kvdiskbench_warning").empty());
}

// A name from another host stays one label value: no quote ends it, no newline starts a series.
TEST(OpenMetrics, LabelValuesFromAnotherHostAreEscaped) {
    // The label goes in and shown is what must stand between the quotes in the file. A control
    // character or a byte that is not UTF-8 first becomes \x and two hex digits, and that
    // backslash is then doubled as the format asks: a newline ends up as \\x0A. An empty label
    // falls back to the name of the host.
    struct Case {
        std::string label, shown;
    } cases[] = {
        {"a\"} 1\nkvdiskbench_last_run_success{host=\"x\"",
         "a\\\"} 1\\\\x0Akvdiskbench_last_run_success{host=\\\"x\\\""},
        {"back\\slash", "back\\\\slash"},
        {"esc\x1b]0;title\x07", "esc\\\\x1B]0;title\\\\x07"},
        {"caf\xe9", "caf\\\\xE9"},
        {"", "bench-host"},
    };
    for (const Case& c : cases) {
        run_record r = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}});
        r.label = c.label;
        // Two of the three share a code and differ in their text, so two series are due, not
        // three.
        r.warnings = {{"memory_fs", "x"}, {"thermal", "y"}, {"memory_fs", "again"}};
        std::string text = render_openmetrics(r);
        EXPECT_TRUE(has_line(text, "kvdiskbench_last_run_success{host=\"" + c.shown +
                                       "\",directory=\"/data\",device=\"sdb1\",fstype=\"ext4\"} 1"))
            << c.label << "\n"
            << text;
        // The first label holds the start of a success line after a newline. Written raw, it would
        // begin a second series here.
        EXPECT_EQ(series(text, "kvdiskbench_last_run_success").size(), 1u) << c.label;
        // One series per code, however often the record names it.
        EXPECT_EQ(series(text, "kvdiskbench_warning").size(), 2u) << c.label;
        // Merged into a later file, the series come back byte for byte.
        run_record other = fixture_record({{1, 1, 1, 1, 1, 1, 1, 1}});
        // A merge replaces the series of the run's own host and directory, so the later run needs
        // another label for those of the first to survive.
        other.label = "other";
        std::string merged = openmetrics_textfile(text, other);
        for (const std::string& line : lines_of(text))
            if (line[0] != '#') {
                EXPECT_TRUE(has_line(merged, line)) << line;
            }
    }
}

// The file keeps the last good figures of a host and directory apart from how its last run ended,
// and leaves the other hosts' and directories' series as they were.
TEST(OpenMetrics, TextfileKeepsLastGoodFiguresThroughFailedRuns) {
    run_record good = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}});
    // The same host with another directory, which makes it a separate place in the file.
    run_record elsewhere = fixture_record({{7, 7, 7, 7, 7, 7, 7, 7}});
    elsewhere.volume.dir_resolved = "/other";
    // The old file opens with a line that is no metric and a well-formed one of another program.
    // Neither is carried over.
    std::string file =
        openmetrics_textfile("garbage line\nnode_load1 3\n" + render_openmetrics(elsewhere), good);
    EXPECT_EQ(file.find("garbage"), std::string::npos);
    EXPECT_EQ(file.find("node_load1"), std::string::npos);
    std::string figures_of_good = "kvdiskbench_throughput_bytes_per_second{" + WHO +
                                  ",test=\"seq1m-q8t1\",direction=\"read\"} 100000000";
    EXPECT_TRUE(has_line(file, figures_of_good));

    // The cases show that success needs more than an outcome of done: a single test at 0 is enough
    // for success 0 while the outcome still reads "done". A refused run is recorded as failed, and
    // the flag passed to the merge makes it "refused".
    struct Case {
        const char* what;
        run_outcome outcome;
        bool refused;
        std::vector<double> mbps;
        const char* ended;
    } cases[] = {
        {"failed", run_outcome::failed, false, {100, 50, 80, 40, 20, 10, 5, 2}, "failed"},
        {"cancelled", run_outcome::cancelled, false, {100, 50, 80, 40, 20, 10, 5, 2}, "cancelled"},
        {"a test without a figure",
         run_outcome::done,
         false,
         {30, 50, 80, 40, 20, 10, 5, 0},
         "done"},
        {"refused", run_outcome::failed, true, {}, "refused"},
    };
    for (const Case& c : cases) {
        run_record bad =
            c.mbps.empty() ? fixture_record({}) : fixture_record({c.mbps}, "2026-01-03T00:00:00Z");
        bad.started_utc = "2026-01-03T00:00:00Z";
        bad.outcome = c.outcome;
        // Refused before the probe of its volume: the file still names the device.
        if (c.refused) {
            // With the volume cleared, the device and file system in WHO can come only from the
            // series the old file has for this host and directory.
            bad.volume = volume_info{};
            bad.volume.dir_resolved = "/data";
        }
        // Each case starts from the same file, not from the result of the case before, so their
        // order does not matter.
        std::string after = openmetrics_textfile(file, bad, c.refused);
        EXPECT_TRUE(has_line(after, "kvdiskbench_last_run_success{" + WHO + "} 0")) << c.what;
        EXPECT_TRUE(has_line(
            after, "kvdiskbench_last_run_outcome{" + WHO + ",outcome=\"" + c.ended + "\"} 1"))
            << c.what;
        // The start of the bad run, 2026-01-03T00:00:00Z, in Unix seconds. The last success below
        // stays at the earlier time of the good run.
        EXPECT_TRUE(
            has_line(after, "kvdiskbench_last_run_timestamp_seconds{" + WHO + "} 1767398400"))
            << c.what;
        EXPECT_TRUE(
            has_line(after, "kvdiskbench_last_success_timestamp_seconds{" + WHO + "} 1767323045"))
            << c.what;
        EXPECT_TRUE(has_line(after, figures_of_good)) << c.what;
        // Eight tests for /data and eight for /other: the bad run neither removes figures nor adds
        // its own beside them.
        EXPECT_EQ(series(after, "kvdiskbench_throughput_bytes_per_second").size(), 16u) << c.what;
        // The other directory is as it was, and nothing is listed twice.
        for (const std::string& line : lines_of(file))
            if (line.find("/other") != std::string::npos) {
                EXPECT_TRUE(has_line(after, line)) << line;
            }
        // Sorting brings equal lines together, so adjacent_find reaches the end only if no line
        // occurs twice.
        std::vector<std::string> all = lines_of(after);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << c.what;
    }
    // The next good run replaces the figures.
    run_record better = fixture_record({{200, 50, 80, 40, 20, 10, 5, 2}}, "2026-01-04T00:00:00Z");
    // A run without passes is merged in between, so the figures replaced are ones that have
    // already been carried over once.
    std::string after =
        openmetrics_textfile(openmetrics_textfile(file, fixture_record({})), better);
    // The read figure is now 200 MB/s, so the line with 100000000 must be gone, not kept beside
    // the new one.
    EXPECT_FALSE(has_line(after, figures_of_good));
    EXPECT_TRUE(has_line(after, "kvdiskbench_last_run_success{" + WHO + "} 1"));
}

// Any line of the old file that this program would not write itself is dropped, as one such line
// makes node_exporter and promtool refuse the whole file; the rest come back byte for byte.
TEST(OpenMetrics, TextfileKeepsOnlyLinesItWouldWrite) {
    const std::string family = "kvdiskbench_last_run_success";
    // A host and directory other than the run's, so that the merge has no reason of its own to
    // replace the line.
    const std::string other = "host=\"other\",directory=\"/o\",device=\"sdc\",fstype=\"xfs\"";
    // Ends just before the value, so the cases on number spelling differ in nothing else.
    const std::string figure =
        "kvdiskbench_mean_latency_seconds{" + other + ",test=\"rnd4k-q1t1\",direction=\"read\"} ";
    struct Case {
        const char* what;
        std::string line;
        bool kept;
    } cases[] = {
        {"as written", family + "{" + other + "} 1", true},
        {"an escaped quote and backslash",
         family + "{host=\"a\\\"b\\\\c\",directory=\"/o\",device=\"\",fstype=\"\"} 0", true},
        {"UTF-8 text", family + "{host=\"caf\xc3\xa9\",directory=\"/o\",device=\"\",fstype=\"\"} 0",
         true},
        {"the format's infinity", figure + "+Inf", true},
        {"its negative infinity", figure + "-Inf", true},
        {"its NaN", figure + "NaN", true},
        {"a number as %.12g writes it", figure + "1.67e-05", true},
        {"a label twice", family + "{" + other + ",host=\"again\"} 1", false},
        {"a ':' in a label name", family + "{" + other + ",host:x=\"y\"} 1", false},
        {"the labels in another order",
         family + "{directory=\"/o\",host=\"other\",device=\"sdc\",fstype=\"xfs\"} 1", false},
        {"a label left out", family + "{host=\"other\",directory=\"/o\",device=\"sdc\"} 1", false},
        {"a label of another family", family + "{" + other + ",test=\"rnd4k-q1t1\"} 1", false},
        {"no labels", family + " 1", false},
        {"an escaped newline",
         family + "{host=\"a\\nb\",directory=\"/o\",device=\"\",fstype=\"\"} 1", false},
        {"an escape the format lacks",
         family + "{host=\"a\\tb\",directory=\"/o\",device=\"\",fstype=\"\"} 1", false},
        {"a raw control character",
         family + "{host=\"a\x1b[2Jb\",directory=\"/o\",device=\"\",fstype=\"\"} 1", false},
        {"bytes that are not UTF-8",
         family + "{host=\"caf\xe9\",directory=\"/o\",device=\"\",fstype=\"\"} 1", false},
        {"an unclosed value", family + "{host=\"other} 1", false},
        {"inf", figure + "inf", false},
        {"Inf without its sign", figure + "Inf", false},
        {"nan", figure + "nan", false},
        {"a number beyond a double", figure + "1e999", false},
        {"hexadecimal", figure + "0x10", false},
        {"a plus sign", figure + "+1", false},
        {"a timestamp", family + "{" + other + "} 1 1767323045", false},
        {"an exemplar", family + "{" + other + "} 1 # {trace=\"x\"} 1", false},
        {"a carriage return", family + "{" + other + "} 1\r", false},
        {"no space before the value", family + "{" + other + "}1", false},
        {"another family of ours in name only", "kvdiskbench_last_run_successes{" + other + "} 1",
         false},
    };
    run_record run = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}});
    for (const Case& c : cases) {
        std::string merged = openmetrics_textfile("# HELP x\n" + c.line + "\n", run);
        // Lines are split at the newline alone, so in the carriage return case the "\r" is still
        // part of what is compared.
        EXPECT_EQ(has_line(merged, c.line), c.kept) << c.what << "\n" << merged;
        // Whatever was dropped, the run's own series are there.
        EXPECT_TRUE(has_line(merged, "kvdiskbench_last_run_success{" + WHO + "} 1")) << c.what;
        auto series_lines = [](const std::string& text) {
            size_t n = 0;
            for (const std::string& line : lines_of(text)) n += line[0] != '#';
            return n;
        };
        // The bool adds 1 for a kept line and 0 for a dropped one, on top of what the run writes
        // into an empty file. This catches a refused line that comes back in altered form, which
        // the comparison of the exact text would miss.
        EXPECT_EQ(series_lines(merged), series_lines(openmetrics_textfile("", run)) + c.kept)
            << c.what;
    }
    // A figure that is not finite is written in the format's own spelling.
    run_record endless = run;
    // printf's %g would write this as "inf", a spelling the cases above drop when the file is read
    // back.
    endless.elapsed_s = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(has_line(render_openmetrics(endless),
                         "kvdiskbench_last_run_duration_seconds{" + WHO + "} +Inf"));
}
