#pragma once
// The embedded engine's server mode. Only ServerMode Super opens a database file for one
// process alone: a second process on the same file is refused, whatever its lock folder.
// Under Classic or SuperClassic two processes with different (private) lock folders would
// both write the file without knowing of each other and corrupt it.
#include <QString>

class FbClientLibrary;

// Whether `databaseName` (a file, "host:/path", "host/port:/path", "inet://...") is opened
// by the engine inside the program rather than through a server.
bool IsEmbeddedDatabase(const QString &databaseName);

struct EngineModeCheck {
    QString serverMode; // as the engine's configuration names it ("" = the engine's default, Super)
    QString stopText;   // empty when the embedded engine may be used
    QString detail;     // the configuration file that sets it, for «Подробности»
    bool usable() const { return stopText.isEmpty(); }
};

// Reads ServerMode from the configuration that the loaded client `library` and its engine use
// (firebird.conf under the root the client names, FIREBIRD when set) and refuses anything but
// Super. Load the library after FIREBIRD_LOCK is set: the engine reads it once.
EngineModeCheck CheckEmbeddedEngineMode(const FbClientLibrary &library);
