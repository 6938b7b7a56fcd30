#pragma once
// The export of the event list to a text file.
#include "download/line_block.h"

#include <QString>
#include <QStringList>

// Writes the event list as the export file at `path`. A plain file is replaced atomically,
// so a failed write leaves the old one intact; a device or pipe is written in place. A new
// file is readable by its owner only (0600); a file replaced keeps its owner and mode (one
// whose owner cannot be kept, another user's, is written over in place). A link is
// followed only when it is the operator's own, leads to a file, and nobody else can write
// its folder; any other link is refused. Throws
// MovrelError naming the file when it is refused or cannot be written.
void WriteEventListFile(const QString &path, const QStringList &eventList);
void WriteEventListFile(const QString &path, const LineBlock &eventList);
