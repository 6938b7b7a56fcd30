#include "download/event_records.h"

#include <array>

namespace {

// Digit values of "0123456789ABCDEF" (lower case accepted); -1 for anything else, which
// then takes part in the arithmetic like any digit, exactly as HexToInt64 does it.
constexpr std::array<int8_t, 128> makeDigitTable()
{
    std::array<int8_t, 128> t{};
    for (auto &v : t)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = int8_t(c - 'a' + 10);
    return t;
}
constexpr std::array<int8_t, 128> kDigit = makeDigitTable();

inline int digit(char16_t c)
{
    return c < 128 ? kDigit[c] : -1;
}
inline int digit(QChar c)
{
    return digit(c.unicode());
}
inline int digit(QLatin1Char c)
{
    return digit(char16_t(c.unicode()));
}

// HexToInt64 of the (at most two) characters at `pos`, as a signed 32-bit value.
template <class View>
inline int32_t pairValue(View s, qsizetype pos)
{
    const qsizetype n = s.size() - pos;
    if (n <= 0)
        return 0;
    if (n == 1)
        return digit(s[pos]);
    return digit(s[pos]) * 16 + digit(s[pos + 1]);
}

constexpr bool isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int daysInMonth(int y, int m)
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

} // namespace

bool AcceptRawRecord(QStringView slice)
{
    if (slice == FillPatternZero || slice == FillPatternOnes || slice == FillPatternAlternating)
        return false;
    const int64_t v = pairValue(slice, 0);
    return v > 10 && v < 30;
}

namespace {
template <class View>
std::optional<EventTime> decodeEventTime(View line)
{
    const int32_t b0 = pairValue(line, 0);
    const int32_t b1 = pairValue(line, 2);
    const int32_t b2 = pairValue(line, 4);
    const int32_t b3 = pairValue(line, 6);
    const int32_t b4 = pairValue(line, 8);
    const int32_t b5 = pairValue(line, 10);
    if (!(b1 > 0 && b1 < 13 && b2 > 0 && b2 < 32 && b3 < 24 && b4 < 60 && b5 < 60))
        return std::nullopt;
    // The controller counts years from 2000 in a 16-bit field.
    const int year = int(uint16_t(2000 + b0));
    // Hour, minute and second are composed as unsigned values: a negative one cannot compose.
    if (year < 1 || year > 9999 || b3 < 0 || b4 < 0 || b5 < 0)
        return std::nullopt;
    if (b2 > daysInMonth(year, b1))
        return std::nullopt;
    return EventTime{year, b1, b2, b3, b4, b5};
}

// The earliest and latest of the event times it is given, from the starting bounds.
struct PeriodBounds {
    EventPeriod period;
    int64_t earliest = period.earliest.key();
    int64_t latest = period.latest.key();

    void take(const EventTime &t)
    {
        const int64_t k = t.key();
        if (k > latest) {
            latest = k;
            period.latest = t;
        }
        if (k < earliest) {
            earliest = k;
            period.earliest = t;
        }
    }
};
} // namespace

std::optional<EventTime> DecodeEventTime(QStringView line)
{
    return decodeEventTime(line);
}

std::optional<EventTime> DecodeEventTime(QLatin1String line)
{
    return decodeEventTime(line);
}

EventPeriod KeepEventLines(LineBlock &lines)
{
    PeriodBounds bounds;
    lines.retainIf([&](QLatin1String line) {
        const std::optional<EventTime> t = DecodeEventTime(line);
        if (t)
            bounds.take(*t);
        return t.has_value();
    });
    return bounds.period;
}

EventPeriod BuildEventListCore(const QStringList &lines, QStringList &events,
                               const std::function<void(qsizetype)> &progress)
{
    PeriodBounds bounds;
    events.clear();
    const qsizetype count = lines.size();
    events.reserve(count);
    // About a thousand progress steps: finer than any progress bar shows, and cheap.
    const qsizetype stride = std::max<qsizetype>(1, count / 1024);
    for (qsizetype i = 0; i < count; ++i) {
        if (progress && (i % stride == 0 || i == count - 1))
            progress(i);
        const QString &line = lines.at(i);
        const std::optional<EventTime> t = DecodeEventTime(line);
        if (!t)
            continue;
        events.append(line);
        bounds.take(*t);
    }
    return bounds.period;
}

EventListResult BuildEventListCore(const QStringList &lines, const std::function<void(qsizetype)> &progress)
{
    EventListResult result;
    result.period = BuildEventListCore(lines, result.events, progress);
    return result;
}

QByteArray EventListFileBytes(const QStringList &lines)
{
    qsizetype size = 0;
    for (const QString &l : lines)
        size += l.size() + 2;
    QByteArray out;
    out.reserve(size);
    for (const QString &l : lines) {
        out += l.toLatin1();
        out += "\r\n";
    }
    return out;
}

QByteArray EventListFileBytes(const LineBlock &lines)
{
    QByteArray out;
    out.reserve(lines.text().size() + 2 * lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QLatin1String l = lines.at(i);
        out.append(l.data(), l.size());
        out += "\r\n";
    }
    return out;
}

int64_t NowMilliseconds()
{
    // Counted on the calendar, not through UTC: the span between two local wall-clock readings.
    const QDateTime now = QDateTime::currentDateTime();
    const int64_t days = QDate(2000, 1, 1).daysTo(now.date());
    return days * 86400000 + now.time().msecsSinceStartOfDay();
}
