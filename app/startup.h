#pragma once
// What start-up takes from the capture library's device list, and the file names it
// looks for. Kept apart from the window so that tests can hand start-up a device list.
#include "link/capture_devices.h"

#include <QString>

// Trims leading and trailing blanks and control characters, as device names are stored.
QString TrimControl(const QString &text);

// The client library beside the program file, and under a Firebird root.
inline const char *kClientLibraryFile = "libfbclient.so";
inline const char *kClientLibraryUnderRoot = "lib/libfbclient.so";
