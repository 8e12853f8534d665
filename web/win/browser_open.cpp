// The default browser, through the shell's association for http: addresses.
#include <windows.h>

#include <shellapi.h>

#include "browser_open.h"
#include "win_text.h"

bool browser_open(const std::string& url) {
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide_from_utf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}
