// Saving the run and writing its record where the options ask.
#include "run_keeping.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "exit_codes.h"
#include "render.h"
#include "utf8_path.h"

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
        // Nothing has started: a refusal like any other before the run.
        std::fprintf(stderr, "kvdiskbench: %s; choose another file with --history-file, or run with --no-save\n",
                     opened.message.c_str());
        return EXIT_USAGE;
    }
    keeping.save = true;
    return 0;
}

// Written under a temporary name beside the file and then renamed over it, so that a failure
// leaves nothing behind and a reader never sees half a file.
bool write_text_file(const std::string& path, const std::string& text) {
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    std::string part_text = path + suffix;
    fs::path target = utf8_path(path);
    fs::path part = utf8_path(part_text);
    errno = 0;
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    if (!file) {
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", path.c_str(),
                     errno != 0 ? std::strerror(errno) : "cannot create it");
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    file.close();
    int error = errno;
    std::error_code ec;
    if (file.good()) {
        fs::rename(part, target, ec);
        if (!ec) return true;
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
    } else {
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", path.c_str(),
                     error != 0 ? std::strerror(error) : "write error");
    }
    fs::remove(part, ec);
    return false;
}

int run_keeping_finish(run_keeping& keeping, const cli_options& options, run_record& record) {
    bool kept = true;
    // Only a run with a figure is kept, whether it finished, was interrupted or failed later.
    bool measured = false;
    for (const test_summary& s : record.summary) measured = measured || s.measured > 0;
    if (keeping.save && !record.passes.empty() && measured) {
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
    return kept ? EXIT_DONE : EXIT_FAILED;
}
