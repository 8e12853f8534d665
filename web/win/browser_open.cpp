// The default browser, through the shell's association for http: addresses. Another standard
// user cannot read this user's processes' command lines, so the address goes as it is.
#include <windows.h>

#include <shellapi.h>

#include "browser_open.h"
#include "win_text.h"

browser_handoff browser_open(const std::string& url,
                             std::function<void(const std::string&)> report) {
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide_from_utf8(url).c_str(), nullptr,
                                     nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success; the others are the shell's error numbers.
    INT_PTR code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32)
        report("the shell could not open the default browser (error " + std::to_string(code) + ")");
    return {};
}

void browser_handoff_remove(const browser_handoff&) {}
