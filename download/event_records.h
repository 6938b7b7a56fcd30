#pragma once
// Event records as the controller keeps them: 16 bytes, carried as 32 upper-case hex digits.
// Byte 0 is the year - 2000, bytes 1..5 month, day, hour, minute, second (plain binary, not
// BCD). This part decides which records are kept and turns them into the event list with its
// period; it knows nothing about the window.
#include "download/line_block.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>

// An event's local calendar date and time of day, to the second, without time zone. Kept as
// plain fields so that comparing two events never depends on the machine's daylight-saving
// rules: a controller's clock has no idea of them.
struct EventTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Chronological order of two event times as one integer.
    int64_t key() const
    {
        return ((((int64_t(year) * 16 + month) * 32 + day) * 32 + hour) * 64 + minute) * 64 + second;
    }
    QDate date() const { return QDate(year, month, day); }
    QTime time() const { return QTime(hour, minute, second); }
    QDateTime toDateTime() const { return QDateTime(date(), time(), Qt::LocalTime); }

    friend bool operator==(const EventTime &a, const EventTime &b) { return a.key() == b.key(); }
    friend bool operator<(const EventTime &a, const EventTime &b) { return a.key() < b.key(); }
    friend bool operator>(const EventTime &a, const EventTime &b) { return a.key() > b.key(); }
};

// The three patterns of erased or never-written controller memory.
inline const QString FillPatternZero = QStringLiteral("00000000000000000000000000000000");
inline const QString FillPatternOnes = QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
inline const QString FillPatternAlternating = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

// Keeps a slice of a page unless it is a fill pattern or its year byte lies outside 11..29.
bool AcceptRawRecord(QStringView slice);

// The event time of a list line, or none when its first 12 characters make no valid
// date and time. Reads nothing beyond character 12.
std::optional<EventTime> DecodeEventTime(QStringView line);
std::optional<EventTime> DecodeEventTime(QLatin1String line);

// Earliest and latest event of a list. Before any event they hold the starting bounds,
// which stay when no line decodes.
struct EventPeriod {
    EventTime earliest{2030, 12, 31, 23, 59, 59};
    EventTime latest{2000, 1, 1, 0, 0, 1};
};

struct EventListResult {
    QStringList events; // lines with a valid time, unchanged and in order, repeats kept
    EventPeriod period;
};

// The window-free core of the event list: replaces `events` with the lines of `lines` that
// decode and returns their period. `events` keeps its storage, so a second download does not
// allocate (and fault in) a list of up to 196,608 entries again. `progress` (may be empty) is
// told the index of the line being looked at; it is called with a stride so that a progress
// bar of a few hundred pixels moves smoothly, and always for the last line.
EventPeriod BuildEventListCore(const QStringList &lines, QStringList &events,
                               const std::function<void(qsizetype)> &progress = {});
EventListResult BuildEventListCore(const QStringList &lines, const std::function<void(qsizetype)> &progress = {});

// The same for a headless collection, in place: `lines` keeps only the lines that decode,
// in order, and their period is returned. No second copy of the text is made.
EventPeriod KeepEventLines(LineBlock &lines);

// The export's text form: every line followed by CR LF, the last one too; single-byte text.
QByteArray EventListFileBytes(const QStringList &lines);
QByteArray EventListFileBytes(const LineBlock &lines);

// Milliseconds from 2000-01-01 00:00:00.000 to the local wall-clock time now, truncated.
int64_t NowMilliseconds();
