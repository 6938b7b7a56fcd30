#pragma once
// Whether a Firebird client library found beside the program may be loaded.
#include <QString>

// True when `path` leads (directly or through links) to a regular file owned by root or the
// effective user that no one else may write, every folder above it trusted as file_trust.h
// says (owned by root or the effective user, not writable by others unless sticky). The library's code runs with the program's rights: a file that
// another user could have written, or could swap before it is loaded, is not used.
bool ClientLibraryBesideProgramUsable(const QString &path);
