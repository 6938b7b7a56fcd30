// Event records: which slices of a page are kept, which lines make a valid event time,
// and the event list with its period.
#include "download/event_records.h"

#include <QTest>

namespace {
// A 32-digit record with the given first 12 digits (date and time) and a fixed tail.
QString record(const char *dateTime, const char *tail = "00000000ABCDEF1102000000")
{
    // Appends as many tail characters as the prefix leaves room for in 32, so a 12-digit prefix
    // takes the tail's first 20 characters and gives a 32-character record.
    return QString::fromLatin1(dateTime) + QString::fromLatin1(tail).left(32 - int(qstrlen(dateTime)));
}
} // namespace

// Data-driven checks of the event-record functions: which raw slices are kept, how a line decodes
// to a date and time, how event times order, how the event list and its period are built, the
// export bytes, and the current-time clock.
class TestEventRecords : public QObject {
    Q_OBJECT
private slots:
    // The kept rows pin the year byte range. The first two hex digits must read 0x0B..0x1D
    // (11..29), so 0A and 1E are dropped. Past the fill check, the rest of the slice plays no
    // part.
    void acceptRawRecord_data()
    {
        QTest::addColumn<QString>("slice");
        QTest::addColumn<bool>("kept");
        // The three fill patterns are dropped as whole slices, before any year byte is read.
        QTest::newRow("fill 00") << FillPatternZero << false;
        QTest::newRow("fill FF") << FillPatternOnes << false;
        QTest::newRow("fill AA") << FillPatternAlternating << false;
        // The fill comparison is exact; lower-case AA reads as year byte 170 and is dropped anyway.
        QTest::newRow("fill aa lower case") << QString(32, QLatin1Char('a')) << false;
        QTest::newRow("year 0A") << record("0A0101000000") << false;
        QTest::newRow("year 0B") << record("0B0101000000") << true;
        QTest::newRow("year 1D") << record("1D0101000000") << true;
        QTest::newRow("year 1E") << record("1E0101000000") << false;
        // Only an exact whole-slice match counts as fill. A kept year byte followed by 30 F's
        // differs from the FF pattern, so this slice is kept.
        QTest::newRow("year 0B, rest is fill") << QStringLiteral("0BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF") << true;
        QTest::newRow("year 1D, rest AA") << QStringLiteral("1DAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") << true;
        QTest::newRow("year in range, month 00") << record("0F0001000000") << true;
        QTest::newRow("year byte lower case 0b") << record("0b0101000000") << true;
        QTest::newRow("non-hex year G1") << record("G10101000000") << false;
        // A short slice reads its year from whatever characters it has: "0B" is 11 and kept, while
        // "1F0" reads 1F = 31 and is dropped.
        QTest::newRow("short slice 0B") << QStringLiteral("0B") << true;
        QTest::newRow("short slice 1F0") << QStringLiteral("1F0") << false;
        // A single character reads as one digit: F is 15, in range; 9 is not.
        QTest::newRow("one character F") << QStringLiteral("F") << true;
        QTest::newRow("one character 9") << QStringLiteral("9") << false;
        // An empty slice has no year digit and is dropped.
        QTest::newRow("empty slice") << QString() << false;
        // 31 F's do not match the 32-character fill, but the year byte FF = 255 is out of range,
        // so the slice is still dropped.
        QTest::newRow("31 characters of FF") << QString(31, QLatin1Char('F')) << false;
        QTest::newRow("31 characters 0B then 0") << QStringLiteral("0B") + QString(29, QLatin1Char('0')) << true;
    }
    void acceptRawRecord()
    {
        QFETCH(QString, slice);
        QFETCH(bool, kept);
        QCOMPARE(AcceptRawRecord(slice), kept);
    }

    // The year byte is added to 2000, and the next five hex pairs are month, day, hour, minute and
    // second. For example, 0F0C1F173B3B reads 2015-12-31 23:59:59.
    void decodeEventTime_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QDateTime>("time");
        auto at = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
        };
        QTest::newRow("plain") << record("0F0C1F173B3B") << true << at(2015, 12, 31, 23, 59, 59);
        QTest::newRow("lower case digits") << record("0f0c1f173b3b") << true << at(2015, 12, 31, 23, 59, 59);
        QTest::newRow("midnight") << record("110101000000") << true << at(2017, 1, 1, 0, 0, 0);
        QTest::newRow("month 00") << record("0F0001000000") << false << QDateTime();
        // Each field is range-checked, so 0D = 13 months, 20 = 32 days, 18 = 24 hours and 3C = 60
        // minutes or seconds are all refused.
        QTest::newRow("month 0D") << record("0F0D01000000") << false << QDateTime();
        QTest::newRow("day 00") << record("0F0100000000") << false << QDateTime();
        QTest::newRow("day 32") << record("0F0120000000") << false << QDateTime();
        QTest::newRow("hour 24") << record("0F0101180000") << false << QDateTime();
        QTest::newRow("minute 60") << record("0F0101003C00") << false << QDateTime();
        QTest::newRow("second 60") << record("0F010100003C") << false << QDateTime();
        // A day must fit its month's length under the Gregorian leap rule. Year byte 64 is 2100,
        // which is not a leap year; 00 is 2000, which is.
        QTest::newRow("31 April") << record("0F041F000000") << false << QDateTime();
        QTest::newRow("31 June") << record("0F061F000000") << false << QDateTime();
        QTest::newRow("30 April") << record("0F041E000000") << true << at(2015, 4, 30, 0, 0, 0);
        QTest::newRow("30 February 2012") << record("0C021E000000") << false << QDateTime();
        QTest::newRow("29 February 2012") << record("0C021D0A0B0C") << true << at(2012, 2, 29, 10, 11, 12);
        QTest::newRow("29 February 2013") << record("0D021D000000") << false << QDateTime();
        QTest::newRow("29 February 2000") << record("00021D000000") << true << at(2000, 2, 29, 0, 0, 0);
        QTest::newRow("29 February 2100") << record("64021D000000") << false << QDateTime();
        QTest::newRow("year byte FF is 2255") << record("FF0101000000") << true << at(2255, 1, 1, 0, 0, 0);
        // Non-hex digits count -1 and take part in the arithmetic: G0 is -16, so 1984.
        QTest::newRow("year byte G0 is 1984") << record("G00101000000") << true << at(1984, 1, 1, 0, 0, 0);
        // G in the high digit gives -1 × 16 + 0 = -16, which no time field accepts.
        QTest::newRow("negative hour") << record("0F0101G00000") << false << QDateTime();
        QTest::newRow("negative minute") << record("0F010100G000") << false << QDateTime();
        QTest::newRow("negative second") << record("0F01010000G0") << false << QDateTime();
        // This prefix has 11 digits, so the month pair is G1 = -16 + 1 = -15 and the date is
        // refused.
        QTest::newRow("non-hex month") << record("0FG10100000") << false << QDateTime();
        QTest::newRow("only 12 digits read") << QStringLiteral("0F0101000000ZZZZZZZZ") << true << at(2015, 1, 1, 0, 0, 0);
        QTest::newRow("exactly 12 digits") << QStringLiteral("1D0C1F173B3B") << true << at(2029, 12, 31, 23, 59, 59);
        // Short lines: a missing pair reads 0, a single character reads as one digit.
        QTest::newRow("short, 6 digits") << QStringLiteral("0C0305") << true << at(2012, 3, 5, 0, 0, 0);
        // The lone hour digit 1 gives 01:00:00. In the 11-digit line below, 17, 20 and the lone 3
        // give 23:32:03.
        QTest::newRow("short, 7 digits") << QStringLiteral("0C03051") << true << at(2012, 3, 5, 1, 0, 0);
        QTest::newRow("short, 11 digits") << QStringLiteral("0C030517203") << true << at(2012, 3, 5, 23, 32, 3);
        // Here the day is the single digit 0, which no month accepts. With the year only, the
        // month reads 0 and is refused.
        QTest::newRow("short, 5 digits") << QStringLiteral("0C030") << false << QDateTime();
        QTest::newRow("short, year only") << QStringLiteral("0C") << false << QDateTime();
        QTest::newRow("empty") << QString() << false << QDateTime();
        // Fill FF gives month 0xFF = 255 and fill 00 gives month 0, so neither line decodes.
        QTest::newRow("fill FF") << FillPatternOnes << false << QDateTime();
        QTest::newRow("fill 00") << FillPatternZero << false << QDateTime();
    }
    void decodeEventTime()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        QFETCH(QDateTime, time);
        // The expected QDateTime only carries a date and a time. Invalid rows leave it default,
        // and it is then not read.
        const std::optional<EventTime> t = DecodeEventTime(line);
        QCOMPARE(t.has_value(), valid);
        if (valid) {
            QCOMPARE(t->date(), time.date());
            QCOMPARE(t->time(), time.time());
        }
    }

    // Every year byte, month and day value against the calendar's own idea of a valid date.
    void decodeEventTimeMatchesCalendar()
    {
        // Walks all 256 year bytes, months 0..15 and days 0..39, which is 163,840 lines with the
        // time fixed at 23:59:59. A mismatch is a line where DecodeEventTime disagrees with
        // QDate::isValid or decodes another date.
        int mismatches = 0;
        for (int y = 0; y < 256; ++y) {
            for (int m = 0; m < 16; ++m) {
                for (int d = 0; d < 40; ++d) {
                    // Two upper-case hex digits, zero-padded: 10 becomes "0A" and 31 becomes "1F".
                    auto pair = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
                    const QString line = pair(y) + pair(m) + pair(d) + QStringLiteral("173B3B");
                    const bool expected = QDate::isValid(2000 + y, m, d);
                    const std::optional<EventTime> t = DecodeEventTime(line);
                    if (t.has_value() != expected || (t && t->date() != QDate(2000 + y, m, d))) {
                        // Every mismatch is counted, but only the first four are printed.
                        if (++mismatches < 5)
                            qWarning() << "mismatch for" << line;
                    }
                }
            }
        }
        QCOMPARE(mismatches, 0);
    }

    void eventTimeOrder()
    {
        // The fixtures cross a year and a month boundary, so an ordering that compared fields out
        // of significance would fail. Equality needs all six fields to match.
        const EventTime a{2015, 12, 31, 23, 59, 59};
        const EventTime b{2016, 1, 1, 0, 0, 0};
        const EventTime c{2016, 1, 1, 0, 0, 1};
        QVERIFY(a < b && b < c && a < c);
        QVERIFY(c > a);
        QVERIFY(!(b < b) && !(b > b) && (b == EventTime{2016, 1, 1, 0, 0, 0}));
        QVERIFY((EventTime{2016, 2, 1, 0, 0, 0}) > (EventTime{2016, 1, 31, 23, 59, 59}));
    }

    void buildEventList_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QDateTime>("earliest");
        QTest::addColumn<QDateTime>("latest");
        auto at = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
        };
        // The running earliest starts at this late bound and the running latest at the early one.
        // When no line decodes, the period reports these bounds unchanged.
        const QDateTime startBound = at(2030, 12, 31, 23, 59, 59);
        const QDateTime endBound = at(2000, 1, 1, 0, 0, 1);

        const QString jan = record("0F010A080000");
        const QString mar = record("0F030A080000");
        const QString feb = record("0F020A080000");
        const QString bad = record("0F0001000000");
        // Decoded lines keep their input order and the month-00 line is dropped. The period still
        // takes January as earliest and March as latest, though March comes first.
        QTest::newRow("order kept, period from the extremes")
            << QStringList{mar, bad, jan, feb} << QStringList{mar, jan, feb} << at(2015, 1, 10, 8, 0, 0)
            << at(2015, 3, 10, 8, 0, 0);
        QTest::newRow("repeats kept") << QStringList{jan, jan, bad, jan} << QStringList{jan, jan, jan}
                                      << at(2015, 1, 10, 8, 0, 0) << at(2015, 1, 10, 8, 0, 0);
        QTest::newRow("one event") << QStringList{feb} << QStringList{feb} << at(2015, 2, 10, 8, 0, 0)
                                   << at(2015, 2, 10, 8, 0, 0);
        // "0B" passes AcceptRawRecord but has no month, so the list builder drops it.
        QTest::newRow("none decodes: bounds stay")
            << QStringList{bad, FillPatternOnes, QStringLiteral("0B")} << QStringList{} << startBound << endBound;
        QTest::newRow("empty list") << QStringList{} << QStringList{} << startBound << endBound;
        // The running bounds start as a (late) earliest and an (early) latest event.
        const QString atStartBound = record("1E0C1F173B3B");
        const QString atEndBound = record("000101000001");
        // Each event sits exactly on the opposite bound, so the period runs from 2000-01-01
        // 00:00:01 to 2030-12-31 23:59:59 whether or not a tie replaces a bound.
        QTest::newRow("events on the bounds") << QStringList{atStartBound, atEndBound}
                                              << QStringList{atStartBound, atEndBound} << endBound << startBound;
        const QString after2030 = record("1F0101000000");
        const QString before2000 = record("000101000000");
        // Year byte 1F = 2031 is never below the starting earliest, so earliest stays at the bound
        // while latest moves to 2031-01-01.
        QTest::newRow("after 2030 never earliest")
            << QStringList{after2030} << QStringList{after2030} << startBound << at(2031, 1, 1, 0, 0, 0);
        // Likewise, 2000-01-01 00:00:00 is below the starting latest, so latest stays at the bound
        // while earliest takes the event.
        QTest::newRow("2000-01-01 00:00:00 never latest")
            << QStringList{before2000} << QStringList{before2000} << at(2000, 1, 1, 0, 0, 0) << endBound;
        QTest::newRow("one second apart") << QStringList{record("0F0101000001"), record("0F0101000000")}
                                          << QStringList{record("0F0101000001"), record("0F0101000000")}
                                          << at(2015, 1, 1, 0, 0, 0) << at(2015, 1, 1, 0, 0, 1);
        // "0C03" has no day pair, so it reads day 0 and is dropped.
        QTest::newRow("short lines") << QStringList{QStringLiteral("0C0305"), QStringLiteral("0C03")}
                                     << QStringList{QStringLiteral("0C0305")} << at(2012, 3, 5, 0, 0, 0)
                                     << at(2012, 3, 5, 0, 0, 0);
        // In "0F01Ж", Ж is the lone day digit and reads -1, so the line is dropped. February plus
        // Ж stays valid because only 12 digits are read, and it is kept verbatim.
        QTest::newRow("empty and foreign lines") << QStringList{QString(), jan, QStringLiteral("0F01Ж"), feb + QStringLiteral("Ж")}
                                                 << QStringList{jan, feb + QStringLiteral("Ж")}
                                                 << at(2015, 1, 10, 8, 0, 0) << at(2015, 2, 10, 8, 0, 0);
    }
    void buildEventList()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, events);
        QFETCH(QDateTime, earliest);
        QFETCH(QDateTime, latest);
        const EventListResult r = BuildEventListCore(lines);
        QCOMPARE(r.events, events);
        QCOMPARE(r.period.earliest.toDateTime(), earliest);
        QCOMPARE(r.period.latest.toDateTime(), latest);

        // A headless collection keeps the lines in one buffer and filters them in place:
        // the same events, period and export bytes.
        LineBlock block = LineBlock::fromList(lines);
        // The in-place filter must keep the same lines, in the same order, as BuildEventListCore
        // and report the same period. The export bytes compare the two results line by line.
        const EventPeriod p = KeepEventLines(block);
        QCOMPARE(block.size(), events.size());
        QCOMPARE(EventListFileBytes(block), EventListFileBytes(events));
        QCOMPARE(p.earliest.toDateTime(), earliest);
        QCOMPARE(p.latest.toDateTime(), latest);
        // Every line left in the block must decode on its own.
        for (qsizetype i = 0; i < block.size(); ++i)
            QCOMPARE(DecodeEventTime(block.at(i)).has_value(), true);
    }

    void buildEventListProgress()
    {
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines << record(i % 3 ? "0F0101000000" : "0F0001000000");
        QList<qsizetype> seen;
        // The callback receives line indices as the builder advances through the input.
        const EventListResult r = BuildEventListCore(lines, [&seen](qsizetype i) { seen << i; });
        QCOMPARE(r.events.size(), qsizetype(3333));
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), qsizetype(0));
        QCOMPARE(seen.last(), lines.size() - 1);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // Smooth enough for a progress bar of a few hundred pixels.
        QVERIFY(seen.size() >= 1000);
        // Gaps between reported indices may not exceed 5000 / 400 = 12 lines.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i] - seen[i - 1] <= lines.size() / 400);
    }

    void fileBytes()
    {
        // Each line is followed by CR LF, the last one included. No lines give no bytes, and a
        // repeated line is written each time it occurs.
        QCOMPARE(EventListFileBytes(QStringList()), QByteArray());
        QCOMPARE(EventListFileBytes(LineBlock()), QByteArray());
        QCOMPARE(EventListFileBytes({QStringLiteral("0F0101000000")}), QByteArray("0F0101000000\r\n"));
        const QString a = record("0F0101000000");
        const QString b = record("0F0102000000");
        QCOMPARE(EventListFileBytes({a, b, a}), (a + "\r\n" + b + "\r\n" + a + "\r\n").toLatin1());
    }

    void nowMilliseconds()
    {
        // The same instant counted another way: milliseconds since the Unix epoch, moved to
        // local time by the zone's offset, less the 10957 days from 1970 to 2000.
        auto reference = [] {
            const QDateTime now = QDateTime::currentDateTime();
            // 10957 days is 30 years of 365 days plus the 7 leap days from 1972 to 1996; a day has
            // 86,400,000 ms.
            return now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000 - qint64(10957) * 86400000;
        };
        // Sampling the reference just before and just after the call brackets NowMilliseconds, so
        // the check needs no tolerance.
        const qint64 before = reference();
        const int64_t now = NowMilliseconds();
        const qint64 after = reference();
        QVERIFY2(now >= before && now <= after,
                 qPrintable(QStringLiteral("%1 not in %2..%3").arg(now).arg(before).arg(after)));
        QVERIFY(now > qint64(700'000'000'000)); // past 2022
    }
};

// Runs without a QApplication, since these tests touch no widgets or event loop.
QTEST_APPLESS_MAIN(TestEventRecords)
#include "tst_event_records.moc"
