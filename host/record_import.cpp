// Records for an import, read from files and directories.
#include "record_import.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;

// A record of nine passes with its samples is well under a megabyte.
constexpr std::uintmax_t LARGEST_RECORD = 64ull << 20;

std::string text_of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// What one file gave: a record, a manifest or why it was refused.
struct file_read {
    std::string name;
    std::optional<run_record> record;
    std::optional<round_manifest> manifest;
    std::string why;
};

void read_one(const fs::path& path, file_read& out) {
    out.name = text_of(path);
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        out.why = ec.message();
        return;
    }
    if (size > LARGEST_RECORD) {
        out.why = "too large to be a run record";
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
        out.why = "cannot be read";
        return;
    }
    if (path.filename() == ROUND_MANIFEST_FILE) {
        round_manifest manifest;
        host_status read = round_manifest_from_json(text, manifest);
        if (read.ok())
            out.manifest = std::move(manifest);
        else
            out.why = read.error;
        return;
    }
    run_record record;
    host_status read = run_record_from_json(text, record, record_reading::foreign);
    if (!read.ok()) {
        out.why = read.error;
        return;
    }
    record.id = 0;  // the id of another history
    out.record = std::move(record);
}

// A fleet round is a thousand files, and reading each is nearly all parsing: several threads
// read them, each file into its own place, so that the order stays that of the names.
void read_all(const std::vector<fs::path>& paths, std::vector<file_read>& out) {
    out.resize(paths.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < paths.size(); i = next++) read_one(paths[i], out[i]);
    };
    size_t threads = std::min<size_t>({paths.size() / 16, std::thread::hardware_concurrency(), 8});
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
}

}  // namespace

void import_files_read(const std::vector<std::string>& paths, import_files& out) {
    // Each refusal of a path itself stays in its place among the files' own.
    std::vector<fs::path> files;
    std::vector<std::pair<size_t, refused_file>> refusals;  // before files[first]
    for (const std::string& given : paths) {
        fs::path path = utf8_path(given);
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status)) {
            refusals.push_back({files.size(), {given, "no such file or directory"}});
            continue;
        }
        if (!fs::is_directory(status)) {
            files.push_back(path);
            continue;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && it->path().extension() == ".json")
                found.push_back(it->path());
        }
        if (ec) refusals.push_back({files.size(), {given, "cannot be listed: " + ec.message()}});
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    std::vector<file_read> read;
    read_all(files, read);
    size_t refusal = 0;
    for (size_t i = 0; i <= read.size(); ++i) {
        for (; refusal < refusals.size() && refusals[refusal].first == i; ++refusal)
            out.refused.push_back(std::move(refusals[refusal].second));
        if (i == read.size()) break;
        file_read& r = read[i];
        if (r.record) {
            out.records.push_back(std::move(*r.record));
            out.files.push_back(std::move(r.name));
        } else if (r.manifest) {
            out.rounds.push_back(std::move(*r.manifest));
        } else {
            out.refused.push_back({std::move(r.name), std::move(r.why)});
        }
    }
}
