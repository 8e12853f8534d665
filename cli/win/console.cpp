// Terminal queries on Windows: the console needs UTF-8 output and escape processing switched on,
// and argv is in the ANSI code page, so the arguments are taken again from the wide command line.
// windows.h comes first: shellapi.h depends on its types.
// clang-format off
#include <windows.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include "console.h"

namespace {

std::string wide_to_utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes) - 1);
    return out;
}

HANDLE console_handle(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

bool console_is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(console_handle(stream), &mode) != 0;
}

bool console_can_colour(std::FILE* stream) {
    if (!console_is_terminal(stream)) return false;
    HANDLE handle = console_handle(stream);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) return false;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int console_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console_handle(stream), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool console_stdout_usable() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
}

void console_use_utf8() {
    SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> console_utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(wide_to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}
