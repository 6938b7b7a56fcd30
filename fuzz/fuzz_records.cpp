// Record acceptance and event-time decoding on arbitrary slices, checked against a plain
// reading of the record layout with the calendar.
#include "download/event_records.h"
#include "link/hex.h"

#include <QDate>
#include <cstdint>
#include <cstdlib>

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString slice = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));

    const bool accepted = AcceptRawRecord(slice);
    const bool fill = slice == FillPatternZero || slice == FillPatternOnes || slice == FillPatternAlternating;
    // The year is the first two hex digits: "1A..." gives 26 and may be accepted, "0A..." gives 10
    // and never is.
    const int64_t year = HexToInt64(QStringView(slice).left(2));
    check(accepted == (!fill && year > 10 && year < 30));

    const std::optional<EventTime> t = DecodeEventTime(slice);
    int32_t b[6];
    for (int i = 0; i < 6; ++i) {
        const qsizetype from = 2 * i;
        // Pairs starting past the end count as 0, so any slice under six characters leaves day 0
        // and must not decode.
        b[i] = int32_t(from < slice.size() ? HexToInt64(QStringView(slice).mid(from, 2)) : 0);
    }
    bool expected = b[1] > 0 && b[1] < 13 && b[2] > 0 && b[2] < 32 && b[3] < 24 && b[4] < 60 && b[5] < 60;
    // The decoder must give the year modulo 65536 as this cast does; b[0] = 0x1A gives 2026.
    const int fullYear = int(uint16_t(2000 + b[0]));
    expected = expected && b[3] >= 0 && b[4] >= 0 && b[5] >= 0 && fullYear >= 1 && fullYear <= 9999
        && QDate::isValid(fullYear, b[1], b[2]);
    check(t.has_value() == expected);
    if (t) {
        check(t->year == fullYear && t->month == b[1] && t->day == b[2]);
        check(t->hour == b[3] && t->minute == b[4] && t->second == b[5]);
    }

    // The list keeps exactly the lines that decode, and its period bounds them.
    const QStringList lines{slice, QStringLiteral("1A0C1F173B3B000000000101FE010000"), slice};
    // The middle line decodes to 2026-12-31 23:59:59, so the list holds that one event, or three
    // when the slice decodes too.
    const EventListResult r = BuildEventListCore(lines);
    check(r.events.size() == (t ? 3 : 1));
    // A time before the default period's start must pull the built period's earliest down to it or
    // below.
    if (t && t->key() < EventPeriod{}.earliest.key())
        check(!(r.period.earliest > *t));
    return 0;
}
