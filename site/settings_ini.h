#pragma once
// settings.ini: a small INI reader and writer of our own. Values are taken raw (a path such
// as C:\Access\DB or a device name \Device\NPF_{...} keeps its backslashes), and a write
// changes only the one line it concerns: other sections, keys, comments, line endings (CRLF
// or LF) and the encoding stay as they were. The file is opened and released in every call;
// nothing is cached, so hand edits between calls are seen.
#include <QByteArray>
#include <QString>

// The settings file of a program whose folder is `exeFolder` (ending with '/').
QString SettingsFilePath(const QString &exeFolder);

// The key's value in the section (names compare case-insensitively, the value trimmed of
// blanks), or `defaultValue` when the file, the section or the key is missing. A key
// present with an empty value gives the empty text.
QString ReadSetting(const QString &iniPath, const QString &section, const QString &key, const QString &defaultValue);

// Raises MovrelError (in Russian, naming the file) when settings.ini exists but cannot be
// read, is not a regular file, or is larger than 1 MiB.
//
// Writes key=value into the section, creating the file (readable by its owner only), the
// section and the key as needed; a file that already holds the value is not touched. The
// file is replaced atomically with its owner and mode kept. Where no new file can be made
// beside it (a read-only folder) or it belongs to another user, it is written over in place,
// its new length claimed first. Either way a failed write leaves the old bytes and raises
// MovrelError naming the file.
void WriteSetting(const QString &iniPath, const QString &section, const QString &key, const QString &value);

// Creates settings.ini at `iniPath` (readable by its owner only) holding the bytes of the
// settings.ini at `from`, which is read under the same rules as above. Raises MovrelError
// naming the file that could not be read or written.
void CopySettingsFile(const QString &from, const QString &iniPath);

// From now on every read of the settings.ini at `iniPath` (the site's, once start-up has judged
// it) judges the file it opened, without following a link, by its descriptor, and reads from
// that same descriptor: a file put in its place after the check is refused, never read.
void JudgeSettingsWhenRead(const QString &iniPath);

// The same on file contents in memory (the parts above read and write the file around them).
QString IniValue(const QByteArray &content, const QString &section, const QString &key, const QString &defaultValue);
QByteArray IniWithValue(const QByteArray &content, const QString &section, const QString &key, const QString &value);
