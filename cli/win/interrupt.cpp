// Ctrl-C and Ctrl-Break on Windows, caught with a console control handler; both count as SIGINT.
// A closed console window counts as a hangup, 1 as SIGHUP is on Linux.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "exit_codes.h"
#include "interrupt.h"

namespace {

constexpr int HANGUP = 1;

std::atomic<int> g_received{0};
// serve's requests, handed to its main thread's wait.
HANDLE g_arrived = nullptr;
std::atomic<int> g_pending{0};
std::mutex g_last_words_lock;
std::string g_last_words;

BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_CLOSE_EVENT) {
        int none = 0;
        g_received.compare_exchange_strong(none, HANGUP);
        // Returning would end the process at once; the system gives a few seconds, in which the
        // main thread cancels the run, removes the test file and ends the process itself.
        Sleep(INFINITE);
        return TRUE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int none = 0;
    if (g_received.compare_exchange_strong(none, SIGINT)) return TRUE;
    // The handler runs on a thread of its own, so it may lock and write like any other.
    std::lock_guard<std::mutex> hold(g_last_words_lock);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_last_words.data(),
              static_cast<DWORD>(g_last_words.size()), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), exit_after_signal(SIGINT));
    return TRUE;
}

BOOL WINAPI on_serve_control(DWORD event) {
    int number = 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        number = SIGINT;
    else if (event == CTRL_CLOSE_EVENT)
        number = HANGUP;
    else
        return FALSE;
    g_pending.store(number);
    SetEvent(g_arrived);
    // As for a run: the main thread cancels, removes the test file and ends the process, within
    // the few seconds that the system waits for this handler.
    if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void interrupt_install() {
    SetConsoleCtrlHandler(on_control, TRUE);
}

int interrupt_received() {
    return g_received.load();
}

bool interrupt_can_repeat(int number) {
    return number != HANGUP;
}

void interrupt_set_last_words(const std::string& text) {
    std::lock_guard<std::mutex> hold(g_last_words_lock);
    g_last_words = text;
}

void interrupt_block() {
    if (g_arrived == nullptr) g_arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_serve_control, TRUE);
}

int interrupt_wait(int timeout_ms) {
    if (WaitForSingleObject(g_arrived, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return 0;
    return g_pending.exchange(0);
}
