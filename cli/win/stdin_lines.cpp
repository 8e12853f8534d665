// ReadFile on the standard input handle: a console in line mode, or a pipe.
#include <windows.h>

#include <thread>

#include "stdin_lines.h"

namespace {

// Ctrl-C ends a console read with nothing read; the next read waits again, not at once.
constexpr DWORD EMPTY_READ_PAUSE_MS = 100;

}  // namespace

void stdin_lines_follow(std::function<void()> on_line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    std::thread([input, on_line] {
        DWORD mode = 0;
        bool console = GetConsoleMode(input, &mode) != 0;
        char buffer[256];
        for (;;) {
            DWORD got = 0;
            BOOL read = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
            if (read && got > 0) {
                for (DWORD i = 0; i < got; ++i)
                    if (buffer[i] == '\n') on_line();
                continue;
            }
            // A pipe or file has ended; a console is still there after a Ctrl-C.
            if (!console || (!read && GetLastError() != ERROR_OPERATION_ABORTED)) return;
            Sleep(EMPTY_READ_PAUSE_MS);
        }
    }).detach();
}
