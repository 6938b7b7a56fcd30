#pragma once
// Which Firebird client library the program loads: its code runs with the program's rights.
#include <QString>

// The client library beside the program file, and its places under a Firebird root, tried
// in this order (the second is empty where there is none). Named by the platform's file.
extern const char *const kClientLibraryFile;
extern const char *const kClientLibraryUnderRoot;
extern const char *const kClientLibraryUnderRootLater;

// The client library to load: beside the program when ClientLibraryBesideProgramUsable says
// so, else under the Firebird root, else the system's (`systemSoname` as the loader finds
// it); empty when there is none. Never relative to the current folder: whoever starts the
// program chooses that. An empty or relative root is no root.
QString ChooseClientLibrary(const QString &programFolder, const QString &firebirdRoot, const QString &systemSoname);
// Where ChooseClientLibrary looked, in its order, for the stop that finds none: the file
// beside the program, the places under the Firebird root (or that the registry names none),
// the system's library.
QString ClientLibraryPlacesText(const QString &programFolder, const QString &firebirdRoot, const QString &systemSoname);
// The system's library as ClientLibraryPlacesText names it; empty where the platform has none.
QString SystemClientLibraryPlace(const QString &systemSoname);

// True when `path` leads (directly or through links) to a regular file owned by root or the
// effective user that no one else may write, every folder above it trusted as file_trust.h
// says (owned by root or the effective user, not writable by others unless sticky). A file
// that another user could have written, or could swap before it is loaded, is not used.
bool ClientLibraryBesideProgramUsable(const QString &path);
