// UTF-8 and UTF-16 texts for the Windows calls of the host layer and the hosts.
#ifndef KVDISKBENCH_WIN_TEXT_H
#define KVDISKBENCH_WIN_TEXT_H

#include <windows.h>

#include <string>

// Both directions call the Windows conversion twice: first without an output buffer to learn the
// size, then into a string of exactly that size. The length is passed explicitly, so no terminator
// is counted and embedded NULs are converted like other characters. If the sizing call fails, the
// result is an empty string.
inline std::string utf8_from_wide(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                            bytes, nullptr, nullptr);
    return out;
}

inline std::wstring wide_from_utf8(const std::string& text) {
    // The Windows call rejects a length of 0.
    if (text.empty()) return std::wstring();
    int chars =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            chars);
    return out;
}

#endif
