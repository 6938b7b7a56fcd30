#include "site/process_setup.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace {
UINT g_consoleCodePage = 0; // the console's output code page before this program changed it

// The console is its starter's (cmd.exe, PowerShell): its code page goes back as it was.
void RestoreConsoleCodePage()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_consoleCodePage != 0)
        SetConsoleOutputCP(g_consoleCodePage);
}

bool HasHandle(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Binary mode: the lines end as they are written ("\n"), the same bytes as on Linux.
void Binary(FILE *stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}
} // namespace

void PrepareProcess()
{
    // Libraries by name come from the program's folder, the system folder and folders added
    // on purpose (Npcap's), never from the current folder or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void PrepareTextOutput()
{
    // A window program has no console of its own. Output redirected by whoever started it
    // (a file, a pipe, Task Scheduler) is already in the standard handles; otherwise the
    // console it was started from, if any, is borrowed.
    const bool outRedirected = HasHandle(STD_OUTPUT_HANDLE);
    const bool errRedirected = HasHandle(STD_ERROR_HANDLE);
    if ((!outRedirected || !errRedirected) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!outRedirected)
            std::freopen("CONOUT$", "w", stdout);
        if (!errRedirected)
            std::freopen("CONOUT$", "w", stderr);
    }
    if (GetConsoleWindow() != nullptr && g_consoleCodePage == 0) {
        const UINT before = GetConsoleOutputCP();
        if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            g_consoleCodePage = before;
            std::atexit(RestoreConsoleCodePage);
        }
    }
    Binary(stdout);
    Binary(stderr);
}

bool StandardErrorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

QStringList ProcessArguments(int, char *[])
{
    // The command line as the system keeps it, in UTF-16: the ANSI argv loses every character
    // outside the system's code page (a --site or --export-dir path in another script).
    QStringList arguments;
    int count = 0;
    if (wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(argv[i]);
        LocalFree(argv);
    }
    return arguments;
}
