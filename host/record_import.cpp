// Records for an import, read from files and directories.
#include "record_import.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;

// A record of nine passes with its samples is well under a megabyte.
constexpr std::uintmax_t LARGEST_RECORD = 64ull << 20;

std::string text_of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void read_one(const fs::path& path, import_files& out) {
    std::string name = text_of(path);
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        out.refused.push_back({name, ec.message()});
        return;
    }
    if (size > LARGEST_RECORD) {
        out.refused.push_back({name, "too large to be a run record"});
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
        out.refused.push_back({name, "cannot be read"});
        return;
    }
    if (path.filename() == ROUND_MANIFEST_FILE) {
        round_manifest manifest;
        host_status read = round_manifest_from_json(text, manifest);
        if (read.ok())
            out.rounds.push_back(std::move(manifest));
        else
            out.refused.push_back({name, read.error});
        return;
    }
    run_record record;
    host_status read = run_record_from_json(text, record, record_reading::foreign);
    if (!read.ok()) {
        out.refused.push_back({name, read.error});
        return;
    }
    record.id = 0;  // the id of another history
    out.records.push_back(std::move(record));
    out.files.push_back(name);
}

}  // namespace

void import_files_read(const std::vector<std::string>& paths, import_files& out) {
    for (const std::string& given : paths) {
        fs::path path = utf8_path(given);
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status)) {
            out.refused.push_back({given, "no such file or directory"});
            continue;
        }
        if (!fs::is_directory(status)) {
            read_one(path, out);
            continue;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && it->path().extension() == ".json")
                found.push_back(it->path());
        }
        if (ec) out.refused.push_back({given, "cannot be listed: " + ec.message()});
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found) read_one(file, out);
    }
}
