// Under Wine the figures come from the page cache and the volume's device cannot be opened: a new
// record says so, in words.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "host_probes.h"
#include "render.h"
#include "run_record.h"
#include "test_dir.h"

namespace {

// "error 5", "(error 3)": a number where words belong.
bool holds_error_number(const std::string& text) {
    for (size_t at = text.find("error "); at != std::string::npos; at = text.find("error ", at + 1))
        if (at + 6 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 6])))
            return true;
    return false;
}

}  // namespace

TEST(WineMarks, EveryRecordUnderWineSaysItMeasuresNoDevice) {
    if (wine_version().empty()) GTEST_SKIP() << "not running under Wine";
    TestDir dir;
    for (const std::string& place : {dir.utf8(), std::string("C:\\")}) {
        run_settings settings;
        settings.dir = place;
        run_record r = run_record_new(settings);
        ASSERT_FALSE(r.warnings.empty()) << place;
        EXPECT_EQ(r.warnings.front().code, "emulated_windows") << place;
        EXPECT_NE(r.warnings.front().text.find("Wine " + wine_version()), std::string::npos);
        EXPECT_FALSE(r.volume.fs_type.empty()) << place;
        EXPECT_FALSE(holds_error_number(r.volume.no_device_reason)) << r.volume.no_device_reason;
        for (const record_fact& fact : record_facts(r)) {
            EXPECT_EQ(fact.value.find("(, )"), std::string::npos)
                << fact.name << ": " << fact.value;
            EXPECT_FALSE(holds_error_number(fact.value)) << fact.name << ": " << fact.value;
        }
        EXPECT_NE(warning_lines_text(r).find("warning [emulated_windows]: "), std::string::npos);
    }
}
