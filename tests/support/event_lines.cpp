/*
 * Builds hex EventList lines for loading tests. EventLine formats each date and time field as two
 * digits, with the year counted from 2000, and puts fixed filler around the key and event codes.
 * EventLines spaces events one second apart and cycles through the keys.
 */
#include "support/event_lines.h"

#include "link/hex.h"

QString EventLine(const QDateTime &t, quint32 key, int evnh, int evn)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return FormatHex(int32_t(d.year() - 2000), 2) + FormatHex(int32_t(d.month()), 2) + FormatHex(int32_t(d.day()), 2)
        + FormatHex(int32_t(c.hour()), 2) + FormatHex(int32_t(c.minute()), 2) + FormatHex(int32_t(c.second()), 2)
        + QStringLiteral("C0FFEE") + FormatHex(int32_t(key), 6) + FormatHex(int32_t(evnh), 2)
        + FormatHex(int32_t(evn), 2) + QStringLiteral("5A5A");
}

QStringList EventLines(int n, const QDateTime &first, int keys)
{
    QStringList lines;
    lines.reserve(n);
    for (int i = 0; i < n; ++i)
        lines << EventLine(first.addSecs(i), quint32(0x010000 + i % keys));
    return lines;
}
