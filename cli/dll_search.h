// Where the program lets the system look for the DLLs it loads after it has started.
#ifndef KVDISKBENCH_DLL_SEARCH_H
#define KVDISKBENCH_DLL_SEARCH_H

// From here on, a DLL loaded by name comes from the system's own folder only, never from the
// program's folder or the working directory, which someone else may be able to write. First thing
// in main; nothing on Linux.
void dll_search_system_only();

#endif
