// The history's default place on Windows, with names outside the ANSI code page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "history_store.h"

namespace {

struct saved_variable {
    const wchar_t* name;
    std::wstring value;
    bool was_set;
    explicit saved_variable(const wchar_t* n) : name(n) {
        const wchar_t* v = _wgetenv(n);
        was_set = v != nullptr;
        if (was_set) value = v;
    }
    ~saved_variable() { _wputenv_s(name, was_set ? value.c_str() : L""); }
};

}  // namespace

TEST(HistoryDefaultPath, UnderLocalAppData) {
    saved_variable local(L"LOCALAPPDATA");
    saved_variable profile(L"USERPROFILE");
    _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\Pr\u00f8ve \u03a3\\AppData\\Local\\");
    EXPECT_EQ(history_default_path(),
              "C:\\Users\\Pr\xc3\xb8ve \xce\xa3\\AppData\\Local\\kvdiskbench\\history.sqlite");
    // Without it, the profile's own local folder.
    _wputenv_s(L"LOCALAPPDATA", L"");
    _wputenv_s(L"USERPROFILE", L"D:\\home\\ann");
    EXPECT_EQ(history_default_path(), "D:\\home\\ann\\AppData\\Local\\kvdiskbench\\history.sqlite");
}
