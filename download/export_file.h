#pragma once
// The export of the event list to a text file.
#include "download/line_block.h"

#include <QString>
#include <QStringList>

// Writes the event list as the export file at `path`, always as a new file: it is made in the
// folder beside the name, written, synced and then renamed onto the name, so a failed write
// leaves the old file intact and no name is ever written through. A new file is readable by its
// owner only (0600); a file replaced keeps its mode. What the name holds may be replaced only
// when it is the user's own plain file; another user's file, a pipe, a device or a folder is
// refused and never opened. A link is followed only when it is the operator's own, leads to a
// file, and nobody else can write its folder; the file behind it is then replaced the same way
// in its own folder. Throws MovrelError naming the file when it is refused or cannot be written.
void WriteEventListFile(const QString &path, const QStringList &eventList);
void WriteEventListFile(const QString &path, const LineBlock &eventList);
