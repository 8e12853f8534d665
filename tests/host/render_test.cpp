// The renderers on awkward texts: what a device or mount may be called must not break the
// document around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "record_fixture.h"
#include "render.h"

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
                                 format_case{"dir.csv/run", true, false, render_format::json},
                                 format_case{"run", true, false, render_format::json},
                                 format_case{"markdown", false, true, render_format::markdown},
                                 format_case{"pdf", false, false, render_format::json}}) {
        render_format format = render_format::json;
        bool known = c.by_path ? render_format_from_path(c.text, format) : render_format_from_name(c.text, format);
        EXPECT_EQ(known, c.known) << c.text;
        if (known) {
            EXPECT_EQ(format, c.format) << c.text;
        }
    }
}
