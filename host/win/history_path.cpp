// Where the history lives by default: the user's local application data, which is not roamed.
#include <cstdlib>

#include "history_store.h"
#include "win_text.h"

namespace {

std::wstring environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? std::wstring(value) : std::wstring();
}

}  // namespace

std::string history_default_path() {
    std::wstring base = environment(L"LOCALAPPDATA");
    if (base.empty()) {
        std::wstring profile = environment(L"USERPROFILE");
        base = profile.empty() ? L"." : profile + L"\\AppData\\Local";
    }
    while (base.size() > 1 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    return utf8_from_wide(base + L"\\kvdiskbench\\history.sqlite");
}
