// Saving the run and writing its record where the options ask.
#include "run_keeping.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "exit_codes.h"
#include "render.h"

namespace fs = std::filesystem;

int run_keeping_open(const cli_options& options, run_keeping& keeping) {
    // A file that cannot be written is better found out before the run than after it.
    if (!options.output.empty()) {
        std::error_code ec;
        fs::path parent = fs::path(options.output).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            std::fprintf(stderr, "kvdiskbench: --output %s: no such directory: %s\n", options.output.c_str(),
                         parent.string().c_str());
            return EXIT_USAGE;
        }
        if (fs::is_directory(options.output, ec)) {
            std::fprintf(stderr, "kvdiskbench: --output %s is a directory\n", options.output.c_str());
            return EXIT_USAGE;
        }
    }
    if (options.no_save) return 0;
    std::string path = options.history_file.empty() ? history_default_path() : options.history_file;
    store_result opened = history_open(path, keeping.store);
    if (!opened.ok()) {
        std::fprintf(stderr, "kvdiskbench: %s (--no-save runs without it)\n", opened.message.c_str());
        return EXIT_FAILED;
    }
    keeping.save = true;
    return 0;
}

bool write_text_file(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    if (!written) std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return written;
}

int run_keeping_finish(run_keeping& keeping, const cli_options& options, run_record& record, int code) {
    bool kept = true;
    // A run that failed after measuring something is kept as well: its record says it failed.
    bool measured = false;
    for (const test_summary& s : record.summary) measured = measured || s.measured > 0;
    if (keeping.save && !record.passes.empty() && (record.outcome != run_outcome::failed || measured)) {
        store_result saved = history_save(keeping.store, record);
        if (!saved.ok()) {
            std::fprintf(stderr, "kvdiskbench: the run was not saved: %s\n", saved.message.c_str());
            kept = false;
        }
    }
    history_close(keeping.store);
    if (!options.output.empty() && !record.passes.empty()) {
        render_format format = render_format::json;
        render_format_from_path(options.output, format);
        kept = write_text_file(options.output, render_record(record, format)) && kept;
    }
    return kept || code != 0 ? code : 1;
}
