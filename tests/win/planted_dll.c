/* A DLL that someone else planted beside the program under the name of a system DLL: loaded, it
 * leaves NAME.loaded beside itself, and it answers the calls the program would make of the real
 * one with the planter's choice (every random byte 0x41), so that any use of it shows. */
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcpyW(path + n, L".loaded");
    HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    return TRUE;
}

__declspec(dllexport) NTSTATUS WINAPI
    BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags) {
    (void)algorithm;
    (void)flags;
    for (ULONG i = 0; i < size; ++i) buffer[i] = 0x41;
    return 0;
}

__declspec(dllexport) BOOL WINAPI
    AcceptEx(SOCKET listening, SOCKET accepted, PVOID buffer, DWORD receive, DWORD local,
             DWORD remote, LPDWORD got, LPOVERLAPPED overlapped) {
    (void)listening, (void)accepted, (void)buffer, (void)receive, (void)local, (void)remote;
    (void)got, (void)overlapped;
    SetLastError(WSAEACCES);
    return FALSE;
}

__declspec(dllexport) void WINAPI
    GetAcceptExSockaddrs(PVOID buffer, DWORD receive, DWORD local, DWORD remote,
                         void** local_address, LPINT local_length, void** remote_address,
                         LPINT remote_length) {
    (void)buffer, (void)receive, (void)local, (void)remote;
    *local_address = NULL;
    *remote_address = NULL;
    *local_length = 0;
    *remote_length = 0;
}
