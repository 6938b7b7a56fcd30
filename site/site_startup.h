#pragma once
// What start-up takes from settings.ini and the registry to reach the database, and the
// texts of its stops. Widget-free: the window's start-up and the run without a window
// (collect/) read the same keys the same way and connect to the same database.
#include <QString>
#include <exception>

class Registry;

// Trims leading and trailing blanks and control characters, as device names are stored.
QString TrimControl(const QString &text);

// The stop texts of start-up.
QString NoSettingsText();
QString NoClientLibraryText();
QString NoDatabaseText();
QString AnotherCopyText(const QString &folder);

// The client library to load, as start-up chooses it: beside the program, under the
// installed Firebird's root, or the system's `systemSoname`; empty when there is none.
QString StartupClientLibrary(const QString &exeFolder, const Registry &registry, const QString &systemSoname);

struct StartupDatabaseSettings {
    QString folder;              // DB_path, or DB beside the program when settings.ini names none
    bool folderDefaulted = false; // settings.ini names none: the window writes the default back
    QString password;            // DB_pass, or the one set at build time; never logged or shown
};
// Reads DB_path and DB_pass from settings.ini; writes nothing. Throws MovrelError when
// settings.ini cannot be read.
StartupDatabaseSettings ReadStartupDatabaseSettings(const QString &exeFolder, const QString &iniPath);

// What was tried and what the engine said, for a failed connection to `folder`'s database.
QString ConnectionFailureDetail(const QString &folder, const std::exception &error);
