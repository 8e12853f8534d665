// Terminal queries on Windows: the console needs UTF-8 output and escape processing switched on,
// and argv is in the ANSI code page, so the arguments are taken again from the wide command line.
// windows.h comes first: shellapi.h depends on its types.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>

#include "console.h"

namespace {

// The C runtime's writes to a console decode the bytes in a code page of its own (seen under
// Wine: "µ" printed as "Âµ", the escape character dropped), so standard output and error, when
// they are consoles, are pipes whose bytes a thread hands to the console unchanged, as UTF-8.
struct console_relay {
    int fd = -1;
    HANDLE console = INVALID_HANDLE_VALUE;  // the console the stream had
    HANDLE pipe_read = nullptr;
    HANDLE thread = nullptr;
};
console_relay g_relays[2];  // standard output, standard error

DWORD WINAPI relay_thread(void* argument) {
    auto* relay = static_cast<console_relay*>(argument);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(relay->pipe_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD put = 0;
        for (DWORD at = 0; at < got; at += put)
            if (!WriteFile(relay->console, buffer + at, got - at, &put, nullptr) || put == 0) break;
    }
    return 0;
}

void relay_start(console_relay& relay, int fd, DWORD which) {
    HANDLE console = GetStdHandle(which);
    DWORD mode = 0;
    if (_isatty(fd) == 0 || GetConsoleMode(console, &mode) == 0) return;
    // A handle of the relay's own: putting the pipe in the stream's place closes the stream's.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), console, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return;
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) {
        CloseHandle(own);
        return;
    }
    int pipe_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_BINARY | _O_WRONLY);
    if (pipe_fd < 0) {
        CloseHandle(read);
        CloseHandle(write);
        CloseHandle(own);
        return;
    }
    relay.console = own;
    relay.pipe_read = read;
    relay.thread = CreateThread(nullptr, 0, relay_thread, &relay, 0, nullptr);
    if (relay.thread == nullptr || _dup2(pipe_fd, fd) != 0) {
        // The stream stays the console it was.
        _close(pipe_fd);
        if (relay.thread != nullptr) WaitForSingleObject(relay.thread, INFINITE);
        CloseHandle(read);
        CloseHandle(own);
        relay = console_relay{};
        return;
    }
    _close(pipe_fd);
    _setmode(fd, _O_BINARY);  // the bytes as they are: the console takes "\n" for a new line
    relay.fd = fd;
}

// At exit: what is still in the pipes reaches the console before the process ends.
void relays_drain() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (console_relay& relay : g_relays) {
        if (relay.fd < 0) continue;
        _close(relay.fd);
        WaitForSingleObject(relay.thread, 5000);
        relay.fd = -1;
    }
}

HANDLE stream_console(std::FILE* stream) {
    int fd = _fileno(stream);
    for (const console_relay& relay : g_relays)
        if (relay.fd >= 0 && relay.fd == fd) return relay.console;
    return nullptr;
}

std::string wide_to_utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes) - 1);
    return out;
}

HANDLE console_handle(std::FILE* stream) {
    if (HANDLE relayed = stream_console(stream); relayed != nullptr) return relayed;
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

bool console_is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    if (stream_console(stream) != nullptr) return true;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(console_handle(stream), &mode) != 0;
}

bool console_can_colour(std::FILE* stream) {
    if (!console_is_terminal(stream)) return false;
    HANDLE handle = console_handle(stream);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) return false;
    // A console that does not take the flag (before Windows 10) would print escapes as text.
    if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
    return GetConsoleMode(handle, &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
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
    relay_start(g_relays[0], _fileno(stdout), STD_OUTPUT_HANDLE);
    relay_start(g_relays[1], _fileno(stderr), STD_ERROR_HANDLE);
    if (g_relays[0].fd >= 0 || g_relays[1].fd >= 0) std::atexit(relays_drain);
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
