#pragma once
// What became of one controller of a collection, and how it is printed: one text line or one
// JSON object on one line per controller.
#include "dbload/memory_fill.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct CollectResult {
    QString mac;
    QString address;       // the controller's IPv4 address asked; empty when it was skipped before that
    QString transport;     // "udp", "raw", or empty when skipped
    QString interfaceName; // raw frames: the interface they left on
    int records = 0;       // records the controller's memory held (of kMemoryRecords)
    int events = 0;        // events of the list read
    int loaded = 0;
    int duplicates = 0;
    double seconds = 0;
    QString exportFile;    // the export written, if any
    QStringList reasons;   // why it failed, in the operator's words; empty when it is done
    QStringList details;   // the engine's or the system's own words on a failure, for stderr
    // The events the controller may have overwritten before they were collected: from the
    // site's newest stored event of it to the memory's oldest. Told, no failure.
    std::optional<OverwrittenPeriod> overwritten;

    void noteMemoryFill(const MemoryFill &fill);

    bool ok() const { return reasons.isEmpty(); }
    QString resultText() const;
    // `MAC ADDRESS events=N loaded=N duplicates=N seconds=S records=N [overwritten=FROM..TO] RESULT`,
    // RESULT `ok` or the reason; FROM and TO as 2026-03-01T10:00:00.
    QString line() const;
    // One JSON object on one line.
    QByteArray json() const;
};

// `text` with control characters as \xNN and a backslash doubled; with `escapeSpaces`, a
// space as \x20 too (a field of the text line holds none).
QString EscapedText(const QString &text, bool escapeSpaces);
