// Ctrl-C and Ctrl-Break on Windows, caught with a console control handler; both count as SIGINT.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "interrupt.h"

namespace {

std::atomic<int> g_received{0};

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int none = 0;
    g_received.compare_exchange_strong(none, SIGINT);
    return TRUE;
}

}  // namespace

void interrupt_install() {
    SetConsoleCtrlHandler(on_control, TRUE);
}

int interrupt_received() {
    return g_received.load();
}
