#pragma once
// settings.ini on disk: what each platform's files do below the shared rules of
// site/settings_ini.h (site/settings_ini_file.cpp).
#include "base/movrel_error.h"

#include <QByteArray>
#include <QString>

constexpr qint64 kMaxSettingsSize = 1024 * 1024;

MovrelError SettingsReadFailure(const QString &path, const QString &why);
MovrelError SettingsWriteFailure(const QString &path, const QString &why);

// What is known of settings.ini before a read or a write.
struct IniFile {
    bool exists = false;
    QByteArray content;
    // POSIX: its owner, group and permission bits, which a rewrite keeps.
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0;
};

// True for a settings.ini that JudgeSettingsWhenRead named.
bool SettingsJudgedWhenRead(const QString &iniPath);

// Reads settings.ini. A missing file is no error; anything that is not a regular file of at
// most 1 MiB or cannot be read raises, naming the file.
IniFile ReadIniFile(const QString &path);
// Replaces the existing or missing settings.ini `old` with `updated`; raises naming the file,
// the old bytes left in place.
void ReplaceIniFile(const QString &path, const IniFile &old, const QByteArray &updated);
// Creates settings.ini holding `bytes`, for its owner only where the platform has owners.
void CreateIniFile(const QString &path, const QByteArray &bytes);
// Why a file to copy from is not there.
QString MissingIniFileText();
