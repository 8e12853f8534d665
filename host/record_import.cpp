// Records for an import, read from files and directories.
#include "record_import.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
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

// A file found, with what its place in the folder makes of it.
struct file_found {
    fs::path path;
    std::string host;   // a record's host as the round's folder names it; empty when unbound
    std::string round;  // for a manifest below a round's own: that round's folder
};

// What one file gave: a record, a manifest or why it was refused.
struct file_read {
    std::string name;
    std::optional<run_record> record;
    std::optional<round_manifest> manifest;
    std::string why;
};

void read_one(const file_found& found, file_read& out) {
    const fs::path& path = found.path;
    out.name = text_of(path);
    // The round's own manifest is the controller's; a host's folder cannot bring another.
    if (!found.round.empty()) {
        out.why = "a round's manifest is read only from its round's folder, " + found.round;
        return;
    }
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
    // A host speaks only for itself: the folder it came home in names it.
    const std::string& says = record.label.empty() ? record.host.name : record.label;
    if (!found.host.empty() && says != found.host) {
        out.why =
            "the record says it is from " + says + " but came home in the folder of " + found.host;
        return;
    }
    record.id = 0;  // the id of another history
    out.record = std::move(record);
}

// A fleet round is a thousand files, and reading each is nearly all parsing: several threads
// read them, each file into its own place, so that the order stays that of the names.
void read_all(const std::vector<file_found>& paths, std::vector<file_read>& out) {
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

// The outermost folder above top that holds a manifest, and where top lies below it ("" when none):
// a host's folder given on its own is still that host's.
fs::path round_above(const fs::path& top) {
    std::error_code ec;
    fs::path at = fs::weakly_canonical(fs::absolute(top, ec), ec);
    if (ec) return {};
    fs::path found;
    for (fs::path folder = at.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / ROUND_MANIFEST_FILE, ec)) found = folder;
        if (folder == folder.root_path()) break;
    }
    return found.empty() ? fs::path() : at.lexically_relative(found);
}

// The files below a folder given to import, each with its place: the outermost folder that holds a
// manifest is a round's (the controller writes it there); each folder directly in it is a host's,
// whose records must be that host's, and a manifest deeper down is not the round's.
void round_places(const fs::path& top, std::vector<file_found>& found) {
    fs::path above = round_above(top);
    // Folders as paths below the outermost round ("." for the round itself) or else below top.
    auto below = [&](const file_found& f) {
        return (above / f.path.parent_path().lexically_relative(top)).lexically_normal();
    };
    std::set<fs::path> rounds;
    if (!above.empty()) rounds.insert(".");
    for (const file_found& f : found)
        if (f.path.filename() == ROUND_MANIFEST_FILE) rounds.insert(below(f));
    if (rounds.empty()) return;
    for (file_found& f : found) {
        fs::path rel = below(f), folder = ".";
        auto part = rel.begin();
        if (part != rel.end() && *part == ".") ++part;
        while (!rounds.count(folder) && part != rel.end())
            folder = (folder / *part++).lexically_normal();
        if (!rounds.count(folder) || part == rel.end()) continue;
        if (f.path.filename() == ROUND_MANIFEST_FILE) {
            fs::path where = (top / (above.empty() ? folder : folder.lexically_relative(above)))
                                 .lexically_normal();
            f.round = text_of(where.has_filename() ? where : where.parent_path());
        } else {
            f.host = text_of(*part);
        }
    }
}

}  // namespace

void import_files_read(const std::vector<std::string>& paths, import_files& out) {
    // Each refusal of a path itself stays in its place among the files' own.
    std::vector<file_found> files;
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
            files.push_back({path, {}, {}});
            continue;
        }
        std::vector<file_found> found;
        fs::recursive_directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && it->path().extension() == ".json")
                found.push_back({it->path(), {}, {}});
        }
        if (ec) refusals.push_back({files.size(), {given, "cannot be listed: " + ec.message()}});
        std::sort(found.begin(), found.end(),
                  [](const file_found& a, const file_found& b) { return a.path < b.path; });
        round_places(path, found);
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
