// The renderers on awkward texts: what a device or mount may be called must not break the
// document around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "record_fixture.h"
#include "render.h"
#include "render_text.h"

namespace {

bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

}  // namespace

TEST(Render, AwkwardNamesStayInsideTheirDocument) {
    run_record r = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}});
    r.volume.devices.back().model = "Disk <A&B>, \"fast\" | cheap";
    r.volume.mount_point = "/mnt/caf\xe9 \x01x";
    r.settings.dir = r.volume.mount_point;
    r.volume.dir_resolved = r.volume.mount_point;

    std::string svg = render_svg(r);
    EXPECT_TRUE(valid_utf8(svg));
    EXPECT_NE(svg.find("Disk &lt;A&amp;B&gt;, &quot;fast&quot;"), std::string::npos);
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
    EXPECT_NE(svg.find("/mnt/caf\xef\xbf\xbd x"), std::string::npos);
    std::string html = render_html(r);
    EXPECT_TRUE(valid_utf8(html));
    EXPECT_EQ(html.find("<A&B>"), std::string::npos);

    // CSV: the device in quotes, its quotes doubled; one line per test after the heading.
    std::string csv = render_csv(r);
    EXPECT_NE(csv.find(",\"sdb1 (Disk <A&B>, \"\"fast\"\" | cheap)\","), std::string::npos) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9);
    // Markdown: a pipe in a cell is escaped, so the row keeps its columns.
    std::string md = render_markdown(r);
    EXPECT_NE(md.find("\\| cheap"), std::string::npos);
}

// A spreadsheet takes no record text for a formula, and no text adds a row or a column.
TEST(Render, CsvQuotesEveryTextAndDefusesFormulas) {
    struct Case {
        std::string text, field;
    } cases[] = {
        {"sdb", "\"sdb\""},
        {"=HYPERLINK(\"http://x/\",\"a\")", "\"'=HYPERLINK(\"\"http://x/\"\",\"\"a\"\")\""},
        {"+1", "\"'+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"a,b\n=c", "\"a,b\n=c\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

// Markdown and HTML say the same about a run: every fact, each device of the chain included.
TEST(Render, EveryFormatCarriesTheSameFacts) {
    run_record r = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}});
    r.id = 3;
    std::vector<record_fact> facts = record_facts(r);
    std::vector<std::string> names;
    for (const record_fact& f : facts) names.push_back(f.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Started (UTC)", "Outcome", "Directory", "Mount", "Device",
                                        "Device sdb1", "Device sdb", "Space", "Settings", "Host"}));
    std::string md = render_markdown(r), html = render_html(r);
    for (const record_fact& f : facts) {
        EXPECT_NE(md.find("| " + f.name + " | " + f.value + " |"), std::string::npos)
            << f.name << "\n"
            << md;
        EXPECT_NE(html.find("<tr><th>" + f.name + "</th><td>" + f.value + "</td></tr>"),
                  std::string::npos)
            << f.name;
    }
    EXPECT_EQ(facts[8].value, "64 MiB test file, 1 s per test, 1 pass");
    // The picture's header says it in the same words; a run cut short says how many passes ran.
    EXPECT_NE(render_svg(r).find(facts[8].value), std::string::npos);
    // Its title names the run by its label, as a picture among many hosts' needs.
    r.label = "rack2 <db1>";
    std::string svg = render_svg(r);
    for (const char* title :
         {"<title>kvdiskbench: rack2 &lt;db1&gt;, ",
          "class=\"title\" text-anchor=\"start\">kvdiskbench: rack2 &lt;db1&gt;, "})
        EXPECT_NE(svg.find(title), std::string::npos) << title;
    EXPECT_NE(render_html(r).find("<title>kvdiskbench run 3, rack2 &lt;db1&gt;, "),
              std::string::npos);
    r.settings.passes = 3;
    EXPECT_EQ(record_settings_text(r), "64 MiB test file, 1 s per test, 1 of 3 passes");
}

TEST(Render, FormatFromNameAndPath) {
    struct format_case {
        const char* text;
        bool by_path;
        bool known;
        render_format format;
    };
    for (const format_case& c : {format_case{"run.json", true, true, render_format::json},
                                 format_case{"dir.v2/run.SVG", true, true, render_format::svg},
                                 format_case{"a.md", true, true, render_format::markdown},
                                 format_case{"a.htm", true, true, render_format::html},
                                 format_case{"node.prom", true, true, render_format::openmetrics},
                                 format_case{"dir.csv/run", true, false, render_format::json},
                                 format_case{"run", true, false, render_format::json},
                                 format_case{"run.record", true, false, render_format::json},
                                 format_case{"markdown", false, true, render_format::markdown},
                                 format_case{"record", false, true, render_format::json},
                                 format_case{"pdf", false, false, render_format::json}}) {
        render_format format = render_format::json;
        bool known = c.by_path ? render_format_from_path(c.text, format)
                               : render_format_from_name(c.text, format);
        EXPECT_EQ(known, c.known) << c.text;
        if (known) {
            EXPECT_EQ(format, c.format) << c.text;
        }
    }
    // Every name and extension that a message lists is one that the readers take.
    EXPECT_EQ(render_format_names(), "json, csv, markdown, svg, html or openmetrics");
    EXPECT_EQ(render_extension_names("|", "|"), ".json|.csv|.md|.svg|.html|.prom");
    for (const render_format_facts& f : render_formats()) {
        render_format by_name = render_format::json, by_path = render_format::json;
        EXPECT_TRUE(render_format_from_name(f.name, by_name) && by_name == f.format) << f.name;
        EXPECT_TRUE(render_format_from_path(std::string("run.") + f.extension, by_path) &&
                    by_path == f.format)
            << f.extension;
    }
}

namespace {

// The attribute's value in the first element of the SVG that has the marker text in it.
std::string attribute_after(const std::string& svg, const std::string& marker,
                            const std::string& name) {
    size_t at = svg.find(marker);
    if (at == std::string::npos) return "";
    size_t start = svg.rfind('<', at);
    size_t end = svg.find('>', at);
    std::string element = svg.substr(start, end - start);
    size_t key = element.find(" " + name + "=\"");
    if (key == std::string::npos) return "";
    size_t value = key + name.size() + 3;
    return element.substr(value, element.find('"', value) - value);
}

std::string chart_of(const std::string& svg, const char* key) {
    size_t at = svg.find("<g class=\"chart\" data-test=\"" + std::string(key) + "\"");
    return at == std::string::npos ? "" : svg.substr(at, svg.find("</g>", at) - at);
}

}  // namespace

TEST(Render, PictureScalesPassesAndMissingFigures) {
    // Three passes; the 4 KiB write of Q1 was cancelled in every pass (samples, but no figure).
    run_record r = fixture_record({{100, 50, 80, 40, 20, 10, 5, 0},
                                   {90, 45, 70, 35, 18, 9, 4, 0},
                                   {95, 48, 75, 38, 19, 9.5, 4.5, 0}});
    r.volume.fs_type = "tmpfs";
    std::string svg = render_svg(r);

    // Each group has its own scale: its longest figure is a full bar, whichever group it is in.
    EXPECT_EQ(attribute_after(svg, "data-test=\"seq1m-q8t1:read\"", "width"), "520.00");
    EXPECT_EQ(attribute_after(svg, "data-test=\"rnd4k-q32t1:read\"", "width"), "520.00");
    EXPECT_EQ(attribute_after(svg, "data-test=\"rnd4k-q1t1:read\"", "width"), "130.00");

    // One colour per pass, each named in a legend; every measured panel has values on its y axis.
    std::string panel = chart_of(svg, "seq1m-q1t1:write");
    std::vector<std::string> strokes;
    for (size_t at = panel.find("<polyline"); at != std::string::npos;
         at = panel.find("<polyline", at + 1))
        strokes.push_back(attribute_after(panel.substr(at), "<polyline", "stroke"));
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_TRUE(strokes[0] != strokes[1] && strokes[1] != strokes[2] && strokes[0] != strokes[2]);
    for (const char* pass : {">pass 1<", ">pass 2<", ">pass 3<"})
        EXPECT_NE(svg.find(pass), std::string::npos) << pass;
    EXPECT_NE(panel.find(">50<"), std::string::npos) << "no value on the y axis: " << panel;

    // The cancelled test has no line, only the words, in its bar row and in its panel.
    std::string cancelled = chart_of(svg, "rnd4k-q1t1:write");
    EXPECT_EQ(cancelled.find("<polyline"), std::string::npos);
    EXPECT_NE(cancelled.find("no measurement"), std::string::npos);

    EXPECT_NE(svg.find("these figures measure memory"), std::string::npos);
    EXPECT_NE(svg.find("2026-01-02 03:04:05 UTC"), std::string::npos);
    EXPECT_EQ(svg.find("Z UTC"), std::string::npos);
    EXPECT_NE(render_html(r).find("these figures measure memory"), std::string::npos);
}

TEST(Render, CompareSaysWhenTheRunsWereNotMeasuredAlike) {
    run_record a = fixture_record({{100, 50, 80, 40, 20, 10, 5, 2}});
    run_record b = fixture_record({{110, 55, 85, 45, 22, 11, 6, 3}});
    EXPECT_EQ(render_compare_text(a, b).find("not measured alike"), std::string::npos);
    b.volume.fs_type = "tmpfs";
    b.settings.size_mib = 256;
    std::string text = render_compare_text(a, b);
    EXPECT_NE(text.find("not measured alike"), std::string::npos) << text;
    EXPECT_NE(text.find("file system ext4 against tmpfs"), std::string::npos) << text;
    EXPECT_NE(text.find("test file 64 MiB against 256 MiB"), std::string::npos) << text;
    EXPECT_EQ(text.find("directory"), std::string::npos) << text;
}

TEST(Render, RecordFiguresCarryNoBinaryNoise) {
    // 44.02 and 44.03 have a median that a double holds as 44.025000000000006.
    run_record r = fixture_record({{44.02, 1, 1, 1, 1, 1, 1, 1}, {44.03, 1, 1, 1, 1, 1, 1, 1}});
    std::string json = run_record_to_json(r, -1);
    EXPECT_NE(json.find("\"median\":44.025,"), std::string::npos)
        << json.substr(json.find("summary"), 200);
    EXPECT_EQ(json.find("44.02500000"), std::string::npos);
}
