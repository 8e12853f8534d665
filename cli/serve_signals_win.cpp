// Ctrl-C, Ctrl-Break and a closed console window, from the console's control handler, handed to
// the main thread's wait. Ctrl-C and Ctrl-Break count as SIGINT, a closed window as 1 (a hangup).
#include <windows.h>

#include <atomic>
#include <csignal>

#include "serve_signals.h"

namespace {

constexpr int HANGUP = 1;

HANDLE g_arrived = nullptr;
std::atomic<int> g_pending{0};

BOOL WINAPI on_control(DWORD event) {
    int number = 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        number = SIGINT;
    else if (event == CTRL_CLOSE_EVENT)
        number = HANGUP;
    else
        return FALSE;
    g_pending.store(number);
    SetEvent(g_arrived);
    // Returning would end the process at once; the system waits a few seconds for this handler,
    // in which the main thread cancels the run, removes the test file and ends the process.
    if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void serve_signals_block() {
    if (g_arrived == nullptr) g_arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_control, TRUE);
}

int serve_signals_wait(int timeout_ms) {
    if (WaitForSingleObject(g_arrived, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return 0;
    return g_pending.exchange(0);
}
