#include <windows.h>

#include "dll_search.h"

void dll_search_system_only() {
    // The program's own DLL is imported plainly and found beside it before main; every other one
    // loaded later (the delay-loaded network DLL, bcrypt.dll) comes from System32.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
