// The terminal line of the progress display, drawn into a real file: every run names its
// preparation before its tests, even one that went by between two redraws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchmark_run.h"
#include "kelvoran/diskbench.h"
#include "progress_display.h"

namespace {

// Feeds hand-built progress reports to the display, lets it draw into a temporary file, and reads
// the frames back as a list of step names. The mask chooses two tests, which is why the expected
// steps count to 2. Each case then compares that list with the steps a user should have seen,
// including preparations that no report mentioned.
constexpr int MASK = DISKBENCH_SEQ1M_Q1T1_READ | DISKBENCH_RND4K_Q1T1_READ;

benchmark_progress preparing(int pass, double prep_pct) {
    benchmark_progress p{pass, 2, MASK, {}, nullptr};
    p.report.state = DISKBENCH_PREPARING;
    p.report.prep_pct = prep_pct;
    return p;
}

// The index is the test's place in the whole catalogue, not among the chosen ones: 2 and 6 are
// expected on the line as 1/2 and 2/2.
benchmark_progress running(int pass, int index, const char* name) {
    benchmark_progress p{pass, 2, MASK, {}, nullptr};
    p.report.state = DISKBENCH_RUNNING;
    p.report.test_index = index;
    p.report.current_test = name;
    return p;
}

// The steps the frames on the terminal name, in order, one for each change of step.
std::vector<std::string> steps_drawn(const std::vector<benchmark_progress>& reports) {
    std::FILE* out = std::tmpfile();
    progress_display display = progress_display_open(out, true, false, MASK, 1000);
    for (const benchmark_progress& r : reports) progress_display_show(display, r);
    progress_display_close(display);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);

    // A frame: "[bar] percent%  step..."; the step is the preparation or "k/n NAME Read".
    std::vector<std::string> steps;
    size_t begin = 0;
    // Frames are parted by carriage returns. The last piece has none, so its end is the text's
    // size and begin moves one past it, which ends the loop.
    while (begin <= text.size()) {
        size_t end = text.find('\r', begin);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(begin, end - begin);
        begin = end + 1;
        size_t percent = piece.find("%  ");
        if (piece.empty() || piece[0] != '[' || percent == std::string::npos) continue;
        std::string step = piece.substr(percent + 3);
        // What follows " Read" in a frame is cut off, so that changing figures do not pass for a
        // new step.
        size_t read = step.find(" Read");
        if (step.rfind("Preparing test file", 0) == 0)
            step = "Preparing test file";
        else if (read != std::string::npos)
            step = step.substr(0, read + 5);
        else
            continue;
        // Redraws of one step collapse into one entry, but a step that comes back after another is
        // listed again, as the second pass's preparation must be.
        if (steps.empty() || steps.back() != step) steps.push_back(step);
    }
    return steps;
}

}  // namespace

TEST(ProgressDisplay, TheTerminalLineNamesEveryPreparationBeforeItsTests) {
    const std::string prep = "Preparing test file";
    const std::string first = "1/2 SEQ1M Q1T1 Read";
    const std::string second = "2/2 RND4K Q1T1 Read";
    struct Case {
        const char* what;
        std::vector<benchmark_progress> reports;
        std::vector<std::string> steps;
    } cases[] = {
        {"seen",
         {preparing(0, 40.0), running(0, 2, "SEQ1M Q1T1 Read"), running(0, 6, "RND4K Q1T1 Read")},
         {prep, first, second}},
        {"missed",
         {running(0, 2, "SEQ1M Q1T1 Read"), running(0, 6, "RND4K Q1T1 Read")},
         {prep, first, second}},
        {"missed in the second pass",
         {preparing(0, 90.0), running(0, 2, "SEQ1M Q1T1 Read"), running(0, 6, "RND4K Q1T1 Read"),
          running(1, 2, "SEQ1M Q1T1 Read")},
         {prep, first, second, prep, first}},
    };
    // The third case's second pass opens with a running report, yet its preparation is expected
    // before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(steps_drawn(c.reports), c.steps);
    }
}
