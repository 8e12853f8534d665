// The warnings' rules on records whose figures and volume are known, and the warnings as every
// output shows them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_fixture.h"
#include "render.h"
#include "run_warnings.h"
#include "sysfs_device.h"

namespace {

// Order and repeats are kept, so a comparison with a whole list also fails on a warning that comes
// twice or out of place.
std::vector<std::string> codes_of(const std::vector<run_warning>& warnings) {
    std::vector<std::string> out;
    for (const run_warning& w : warnings) out.push_back(w.code);
    return out;
}

// Passes in which only SEQ1M Q8T1 Read moves; the other tests stay at 100 MB/s.
run_record first_test_passes(const std::vector<double>& mbps) {
    std::vector<std::vector<double>> passes;
    // The columns follow the catalogue, each pair's Read before its Write. The seven constant
    // columns have a range of zero, so a pass warning can only come from the first.
    for (double v : mbps) passes.push_back({v, 100, 100, 100, 100, 100, 100, 100});
    return fixture_record(passes);
}

}  // namespace

// Each case is one test's figures over the passes, judged by two rules that can fire apart: the
// spread of all passes, and the first pass against the later ones.
TEST(RunWarnings, PassRulesReadTheSpreadAndTheTrendOfEachTest) {
    struct pass_case {
        const char* what;
        std::vector<double> mbps;
        bool unstable;
        bool drift;
    };
    // The range is taken relative to the mean: 100, 140, 100 gives 40 / 113.3, about 35 %, past
    // the 20 % bound. 100, 106, 112 gives only 12 / 106, about 11 %, and is unstable for its
    // steady climb instead. 50, 100 would be 67 %, yet two passes are too few for a verdict.
    const pass_case cases[] = {
        {"steady", {100, 102, 101}, false, false},
        {"one pass far off in the middle", {100, 140, 100}, true, false},
        {"a trend within the range bound", {100, 106, 112}, true, false},
        {"a slow first pass", {50, 100, 101, 100}, true, true},
        {"a fast first pass", {160, 100, 101, 100}, true, true},
        {"the first a little apart, within the floor", {92, 100, 101}, false, false},
        {"two passes say nothing", {50, 100}, false, false},
    };
    for (const pass_case& c : cases) {
        std::vector<std::string> codes =
            codes_of(run_warnings_detect(first_test_passes(c.mbps), {}));
        auto has = [&codes](const char* code) {
            return std::find(codes.begin(), codes.end(), code) != codes.end();
        };
        // Both flags are compared in both directions, so a rule that fires too readily fails here
        // as surely as one that stays silent.
        EXPECT_EQ(has("unstable_passes"), c.unstable) << c.what;
        EXPECT_EQ(has("first_pass_drift"), c.drift) << c.what;
    }
    // The text names the test and the rule's figures, and no steady test.
    std::vector<run_warning> w = run_warnings_detect(first_test_passes({100, 140, 100}), {});
    // Exactly one warning also shows that the fixture's own volume, with default probes, raises
    // none. The assertion is fatal because the checks below index the list.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].text.find("SEQ1M Q8T1 Read range 35 %"), std::string::npos) << w[0].text;
    EXPECT_NE(w[0].text.find("over 20 % of their mean"), std::string::npos) << w[0].text;
    EXPECT_EQ(w[0].text.find("Write"), std::string::npos) << w[0].text;
}

TEST(RunWarnings, VolumeAndProbeRulesEachFireOnTheirCaseAlone) {
    struct volume_case {
        const char* what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        // Each edits a fresh record and fresh probes, so no case leaks into the next.
        void (*edit)(run_record&, warning_probes&);
        const char* code;  // null: none
    };
    const volume_case cases[] = {
        {"a disk with nothing to say", [](run_record&, warning_probes&) {}, nullptr},
        {"tmpfs", [](run_record& r, warning_probes&) { r.volume.fs_type = "tmpfs"; }, "memory_fs"},
        {"devtmpfs", [](run_record& r, warning_probes&) { r.volume.fs_type = "devtmpfs"; },
         "memory_fs"},
        {"Wine", [](run_record&, warning_probes& p) { p.wine_version = "8.0"; },
         "emulated_windows"},
        {"write back",
         [](run_record& r, warning_probes&) { r.volume.devices[1].write_cache = "write back"; },
         "volatile_write_cache"},
        {"write through",
         [](run_record& r, warning_probes&) { r.volume.devices[1].write_cache = "write through"; },
         nullptr},
        {"btrfs compress",
         [](run_record& r, warning_probes&) {
             r.volume.fs_type = "btrfs";
             // The option has to be found among others and with a level behind its algorithm.
             r.volume.mount_options = "rw,relatime,compress=zstd:3,space_cache=v2";
         },
         "compressing_fs"},
        {"btrfs compress-force",
         [](run_record& r, warning_probes&) {
             r.volume.fs_type = "btrfs";
             r.volume.mount_options = "rw,compress-force=lzo";
         },
         "compressing_fs"},
        {"btrfs without compression",
         [](run_record& r, warning_probes&) {
             r.volume.fs_type = "btrfs";
             // The key is present but its value turns compression off, so finding the name alone
             // must not be enough.
             r.volume.mount_options = "rw,compress=no,ssd";
         },
         nullptr},
        {"figures past a USB 2 link",
         [](run_record& r, warning_probes&) {
             r.volume.devices[1].link = "USB 480 Mbit/s";
             // 480 Mbit/s over 8 bits is 60 MB/s, and the record's 110 and 80 MB/s figures both
             // exceed it.
             r.volume.devices[1].link_mbps = 60.0;
         },
         "beyond_interface"},
        {"figures within the link",
         [](run_record& r, warning_probes&) {
             r.volume.devices[1].link = "SATA 6.0 Gbps";
             r.volume.devices[1].link_mbps = 600.0;
         },
         nullptr},
        {"past the threshold after a test",
         [](run_record& r, warning_probes& p) {
             p.temperature.limit_c = 70.0;
             // Pass and test are indices from zero, and the last two numbers are the temperatures
             // before and after the test. Only the final 71.5 lies past the limit of 70, so one
             // reading is enough.
             r.tests = {{0, 0, 0.1, 0.2, 55.0, 60.0}, {0, 1, 0.1, 0.2, 60.0, 71.5}};
         },
         "thermal"},
        {"warm but below the threshold",
         [](run_record& r, warning_probes& p) {
             p.temperature.limit_c = 70.0;
             r.tests = {{0, 1, 0.1, 0.2, 60.0, 69.9}};
         },
         nullptr},
        {"hot with no threshold stated",
         [](run_record& r, warning_probes&) {
             // The limit is left at its default, so even 95 degrees has nothing to be compared
             // with and gives no warning.
             r.tests = {{0, 1, 0.1, 0.2, 90.0, 95.0}};
         },
         nullptr},
    };
    for (const volume_case& c : cases) {
        // One pass at 110 MB/s at most: a single pass has no spread to judge.
        run_record r = fixture_record({{110, 50, 80, 40, 20, 10, 5, 2}});
        warning_probes probes;
        c.edit(r, probes);
        std::vector<std::string> codes = codes_of(run_warnings_detect(r, probes));
        // The message may call front() because it is evaluated only when the check fails, which
        // means the list is not empty. The other branch compares the whole list, so an extra
        // warning fails the case too.
        if (c.code == nullptr)
            EXPECT_TRUE(codes.empty()) << c.what << ": " << codes.front();
        else
            EXPECT_EQ(codes, std::vector<std::string>{c.code}) << c.what;
    }
}

TEST(RunWarnings, AllAtOnceComeInTheOrderOfTheirCodesWithTheLimitsUsed) {
    // These passes serve three rules: 700 is past the 600 MB/s link, the range of 400 is about 92
    // % of the mean of 436.7, and the first pass stands far from the other two.
    run_record r = first_test_passes({700, 300, 310});
    r.volume.fs_type = "btrfs";
    // A bare option without a value counts as compression switched on.
    r.volume.mount_options = "compress";
    r.volume.devices[1].write_cache = "write back";
    r.volume.devices[1].link = "SATA 6.0 Gbps";
    r.volume.devices[1].link_mbps = 600.0;
    r.tests = {{2, 0, 0.0, 0.0, 80.0, 84.0}};
    warning_probes probes;
    probes.wine_version = "9.0";
    probes.temperature.limit_c = 80.0;
    probes.temperature.device = "sdb";
    probes.loops = {{"loop3", "/srv/a.img", 0, {}, -1}};
    std::vector<run_warning> w = run_warnings_detect(r, probes);
    EXPECT_EQ(codes_of(w),
              (std::vector<std::string>{"buffered_loop", "emulated_windows", "volatile_write_cache",
                                        "compressing_fs", "beyond_interface", "unstable_passes",
                                        "first_pass_drift", "thermal"}));
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(w[0].text.rfind("loop3 (/srv/a.img) reads and writes its file through the host's "
                              "page cache",
                              0),
              0u)
        << w[0].text;
    // The figure compared with the link is the fastest pass. The mean of 436.7 would have stayed
    // below 600 and raised nothing.
    EXPECT_NE(w[4].text.find("SEQ1M Q8T1 Read 700.0 MB/s: above the 600 MB/s that sdb's link "
                             "(SATA 6.0 Gbps) carries"),
              std::string::npos)
        << w[4].text;
    // The stored pass index 2 is shown to the reader as pass 3.
    EXPECT_NE(w[7].text.find("sdb reached 84.0 °C around SEQ1M Q8T1 Read (pass 3)"),
              std::string::npos)
        << w[7].text;
    // A memory file system comes ahead of even the loop device's warning, which led the list
    // above.
    r.volume.fs_type = "tmpfs";
    EXPECT_EQ(run_warnings_detect(r, probes).front().code, "memory_fs");
}

TEST(RunWarnings, EveryOutputShowsThemAndObeysNoneOfTheirText) {
    run_record r = fixture_record({{110, 50, 80, 40, 20, 10, 5, 2}});
    // As a record from another host may carry them.
    r.warnings = {{"thermal", "<script>x</script> | *bold* =1+1"},
                  {"memory_fs", std::string("\x1b[2Jgone")}};
    std::string csv = render_csv(r);
    // The CSV row carries only the codes, joined by a space in its last quoted field.
    EXPECT_NE(csv.find(",\"thermal memory_fs\"\n"), std::string::npos) << csv;
    std::string md = render_markdown(r);
    EXPECT_NE(
        md.find("## Warnings\n\n- **thermal**: &lt;script&gt;x&lt;/script&gt; \\| \\*bold\\*"),
        std::string::npos)
        << md;
    std::string html = render_html(r);
    EXPECT_NE(html.find("<li data-code=\"thermal\"><strong>thermal</strong>: &lt;script&gt;"),
              std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    std::string svg = render_svg(r);
    EXPECT_NE(svg.find("<g class=\"warnings\">"), std::string::npos);
    EXPECT_NE(svg.find("thermal: &lt;script&gt;"), std::string::npos);
    // A raw escape character is not allowed in XML 1.0 and would make the whole SVG unreadable.
    EXPECT_EQ(svg.find('\x1b'), std::string::npos);
    std::string lines = warning_lines_text(r);
    EXPECT_EQ(lines.find('\x1b'), std::string::npos) << lines;
    // Plain text needs no HTML escaping, so the tag stays as written while control characters do
    // not.
    EXPECT_EQ(lines.rfind("warning [thermal]: <script>", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nwarning [memory_fs]: "), std::string::npos) << lines;
    EXPECT_EQ(nlohmann::json::parse(render_json(r))["warnings"][1]["code"], "memory_fs");
    // Each once in each document, also the memory file system's that a banner once repeated.
    r.volume.fs_type = "tmpfs";
    // The volume is now tmpfs as well, so a document that derived its own note from the file
    // system would say the same thing twice.
    r.warnings = {{"thermal", "hot device"}, {"memory_fs", "on tmpfs: RAM"}};
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    for (const std::string& doc : {render_html(r), render_svg(r), render_markdown(r)}) {
        EXPECT_EQ(count(doc, "hot device"), 1u) << doc;
        EXPECT_EQ(count(doc, "on tmpfs: RAM"), 1u) << doc;
        EXPECT_EQ(count(doc, "measure memory"), 0u) << doc;
    }
    // Nothing to say, nothing said.
    r.warnings.clear();
    // An empty list must leave out the heading and the group too, not just the entries.
    EXPECT_EQ(warning_lines_text(r), "");
    EXPECT_EQ(render_markdown(r).find("Warnings"), std::string::npos);
    EXPECT_EQ(render_svg(r).find("class=\"warnings\""), std::string::npos);
}

TEST(RunWarnings, ShowSumsEachTestsCostOverThePasses) {
    run_record r =
        fixture_record({{110, 50, 80, 40, 20, 10, 5, 2}, {100, 50, 80, 40, 20, 10, 5, 2}});
    // Without per-test entries there is no table at all, not even a header.
    EXPECT_EQ(test_costs_text(r), "");
    r.tests = {{0, 0, 0.25, 1.0, 40.0, 42.0},
               {0, 1, 0.5, 2.0, std::nullopt, std::nullopt},
               {1, 0, 0.25, 1.5, 43.0, 45.0}};
    std::string text = test_costs_text(r);
    // Two passes are summed, 0.25 + 0.25 and 1.0 + 1.5, while the temperatures span from 40 before
    // the first to 45 after the last. The Write row has no readings and shows a dash.
    EXPECT_NE(text.find("SEQ1M Q8T1 Read         0.50          2.50   40 to 45"), std::string::npos)
        << text;
    EXPECT_NE(text.find("SEQ1M Q8T1 Write        0.50          2.00          -"), std::string::npos)
        << text;
    // Tests without an entry get no row, although the record has figures for them.
    EXPECT_EQ(text.find("Q1T1"), std::string::npos) << text;
}

TEST(SysfsDevice, LinkSpeedsAsTheKernelWritesThem) {
    struct link_case {
        const char* bus;
        const char* speed;
        const char* width;
        double mbps;
    };
    // The expected values are net of line coding. SATA and 2.5 GT/s PCIe send 10 bits per byte, so
    // 6.0 Gbps gives 600. From 8.0 GT/s it is 128 bits in 130: 8000 / 8 * 128 / 130 * 4 lanes =
    // 3938.46. USB 480 is simply divided by 8, 5000 sends 10 bits per byte, and 10000 uses 128 in
    // 132, giving 1212.12. An unreadable speed or a width of 0 yields 0.
    const link_case cases[] = {
        {"sata", "6.0 Gbps", "", 600.0},
        {"sata", "3.0 Gbps", "", 300.0},
        {"sata", "1.5 Gbps", "", 150.0},
        {"sata", "<unknown>", "", 0.0},
        {"pcie", "2.5 GT/s PCIe", "1", 250.0},
        {"pcie", "8.0 GT/s PCIe", "4", 3938.46},
        {"pcie", "16.0 GT/s PCIe", "4", 7876.92},
        {"pcie", "Unknown", "4", 0.0},
        {"pcie", "8.0 GT/s PCIe", "0", 0.0},
        {"usb", "480", "", 60.0},
        {"usb", "5000", "", 500.0},
        {"usb", "10000", "", 1212.12},
        {"usb", "", "", 0.0},
    };
    for (const link_case& c : cases) {
        // As a std::string the bus is compared by content, where two char pointers would be
        // compared by address.
        std::string bus = c.bus;
        double mbps = bus == "sata"   ? sata_link_mbps(c.speed)
                      : bus == "pcie" ? pcie_link_mbps(c.speed, c.width)
                                      : usb_link_mbps(c.speed);
        // The table is rounded to two decimals, which the tolerance allows for.
        EXPECT_NEAR(mbps, c.mbps, 0.01) << c.bus << " " << c.speed << " x" << c.width;
    }
}
