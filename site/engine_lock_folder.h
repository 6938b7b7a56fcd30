#pragma once
// The embedded Firebird engine's lock folder, private to the OS user.
//
// The engine keeps its lock table, trace and monitoring files at fixed names in one folder
// and follows links found there, resizing and rewriting their targets. Its default, the
// shared /tmp/firebird, therefore lets anyone who can write there damage the database or
// another user's files. Before the client library is loaded, the program points the engine
// (FIREBIRD_LOCK) at a folder only the effective user can reach.
#include <QString>

struct EngineLockFolder {
    QString folder;   // the lock folder chosen (also when it was refused)
    bool narrowed = false; // an existing folder of ours that others could read was made 0700
    QString stopText; // empty when the folder may be used; else the start-up stop's text
    QString detail;   // why it was refused, for «Подробности»
    bool usable() const { return stopText.isEmpty(); }
};

// The stop text that names a lock folder the program cannot use.
QString EngineLockFolderStopText(const QString &folder);

// Picks `<runtimeDir>/movrel/firebird` when `runtimeDir` is an absolute path to a folder of
// the effective user, else `<homeDir>/.cache/movrel/firebird` (the account's home when
// `homeDir` is empty), and creates or checks it without following links: a real folder
// owned by the effective user with mode 0700. An existing one of ours that nobody else may
// write (0755) is narrowed to 0700; one that others may write, another user's, a link or
// anything but a folder is refused. The folders on the way must not be replaceable by
// another user (owned by root or the effective user, not writable by others unless sticky).
// Changes nothing in the environment.
EngineLockFolder PrepareEngineLockFolder(const QString &runtimeDir, const QString &homeDir);

// PrepareEngineLockFolder with XDG_RUNTIME_DIR and HOME, and, when the folder may be used,
// FIREBIRD_LOCK set to it (whatever it held before). Call before the client library is loaded:
// the engine reads it once.
EngineLockFolder UsePrivateEngineLockFolder();
