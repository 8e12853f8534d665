// The textfile merges what the folder's file held: the other directories' series and this one's
// last good figures survive a run that failed.
#include "metrics_textfile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "exit_codes.h"
#include "openmetrics.h"
#include "output_file.h"
#include "utf8_path.h"

namespace {

// Far above what many folders' series take; a file past it is not ours and is not read whole.
constexpr size_t TEXTFILE_BOUND = 16u << 20;

bool write_metrics(const cli_options& options, const run_record& record, bool refused) {
    return rewrite_text_file(
        textfile_path(options.textfile), TEXTFILE_BOUND,
        [&](const std::string& old) { return openmetrics_textfile(old, record, refused); });
}

}  // namespace

std::string textfile_path(const std::string& dir) {
    // "m" and "m/" both lead to the same file. An empty dir would give a name in the root, so the
    // callers in this file test for an empty option first.
    bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return dir + (separated ? "" : "/") + TEXTFILE_NAME;
}

int textfile_check(const cli_options& options) {
    if (options.textfile.empty()) return EXIT_DONE;
    host_status usable = output_file_check(textfile_path(options.textfile), output_use::file);
    if (usable.ok()) return EXIT_DONE;
    std::fprintf(stderr, "kvdiskbench: --textfile '%s': %s\n", options.textfile.c_str(),
                 usable.error.c_str());
    return EXIT_USAGE;
}

bool textfile_write(const cli_options& options, const run_record& record) {
    return options.textfile.empty() || write_metrics(options, record, false);
}

bool textfile_write_refused(const cli_options& options, const std::string& why) {
    if (options.textfile.empty()) return true;
    // No measurement exists for a refused run, so the record is built from the options alone and
    // marked failed.
    run_record record = run_record_new(run_settings{
        options.dir, options.size_mib, options.test_mask, options.duration_s, options.passes});
    record.label = options.label;
    record.round = options.round;
    record.outcome = run_outcome::failed;
    record.error = why;
    // The same directory label as the runs that got to measure it, as far as it exists.
    if (record.volume.dir_resolved.empty()) {
        std::error_code ec;
        // weakly_canonical resolves the part of the path that exists and tidies the rest as text,
        // so a missing DIR still gets a label. If it sets ec, the label stays empty.
        std::filesystem::path where = std::filesystem::weakly_canonical(
            std::filesystem::absolute(utf8_path(options.dir)), ec);
        if (!ec) {
            std::u8string text = where.u8string();
            record.volume.dir_resolved.assign(text.begin(), text.end());
        }
    }
    return write_metrics(options, record, true);
}
