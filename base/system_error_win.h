#pragma once
// The system's own text for a Windows error code, as the operator's messages quote it.
#include <QString>
#include <windows.h>

inline QString WindowsErrorText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString result = length ? QString::fromWCharArray(text, int(length)).trimmed() : QStringLiteral("ошибка %1").arg(error);
    if (text)
        ::LocalFree(text);
    return result;
}
