// A "fbclient.dll" as another user would plant it beside the program: loading it runs its
// code, which leaves a file at %MOVREL_PLANTED_MARKER%. It is no client library.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(L"MOVREL_PLANTED_MARKER", marker, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}

extern "C" __declspec(dllexport) void *fb_get_master_interface()
{
    return nullptr;
}
