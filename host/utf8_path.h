// A path from the hosts' UTF-8 text. A plain std::string would be read in the ANSI code page on
// Windows.
#ifndef KVDISKBENCH_UTF8_PATH_H
#define KVDISKBENCH_UTF8_PATH_H

#include <filesystem>
#include <string>

inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#endif
