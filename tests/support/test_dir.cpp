// Temporary test directories and file helpers.
#include "test_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Gives each test its own directory on disk and carries file bytes and UTF-8 names between the
// tests and std::filesystem. A TestDir creates its directory on construction and removes it on
// destruction. g_counter is shared by all of them in the process, so two made at the same clock
// reading still get different names.
std::atomic<int> g_counter;
}

std::filesystem::path utf8_path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {
fs::path default_root() {
    const char* base = std::getenv("KV_TEST_TMPDIR");
    return base && *base ? fs::path(base) : fs::temp_directory_path();
}
}  // namespace

TestDir::TestDir() : TestDir(default_root()) {}

TestDir::TestDir(const fs::path& root) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        path_ = root / ("kvdb-test-" + std::to_string(stamp) + "-" + std::to_string(++g_counter));
        // create_directory returns false when the directory already exists, and the loop then
        // tries the next counter value. Other failures, such as a missing root, throw.
        if (fs::create_directory(path_)) break;
    }
}

TestDir::~TestDir() {
    // With an error_code a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TestDir::utf8() const {
    std::u8string s = path_.u8string();
    return std::string(s.begin(), s.end());
}

std::string TestDir::file(const std::string& name) const {
    std::u8string s = (path_ / utf8_path(name)).u8string();
    return std::string(s.begin(), s.end());
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

uint64_t word_at(const std::vector<uint8_t>& data, uint64_t offset) {
    uint64_t w = 0;
    // Runs from the highest byte down, so bytes 01 02 and six zeros give 0x0201; at() throws when
    // fewer than eight bytes remain.
    for (int i = 7; i >= 0; --i) w = (w << 8) | data.at(offset + static_cast<uint64_t>(i));
    return w;
}
