// A fresh directory on the real file system for one test, removed with everything in it afterwards.
#ifndef KV_TEST_DIR_H
#define KV_TEST_DIR_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TestDir {
public:
    TestDir();
    // A fresh directory under root instead of the usual place.
    explicit TestDir(const std::filesystem::path& root);
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory as UTF-8 text, as the library takes it, without a final separator.
    std::string utf8() const;
    // UTF-8 path of a file in the directory.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& data);
// The little-endian 64-bit word at byte offset of data.
uint64_t word_at(const std::vector<uint8_t>& data, uint64_t offset);
std::filesystem::path utf8_path(const std::string& utf8);

#endif
