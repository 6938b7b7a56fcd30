#include "dbload/memory_fill.h"

#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// The first stored event of the controller at or after the memory's oldest, walked along the
// index in time order (PLAN (FB_EVN ORDER FB_EVN_DT_DVS)): it stops at the first match.
const QString kStoredSince = QStringLiteral(
    "SELECT FIRST 1 dt FROM fb_evn WHERE dt >= :since AND dvs = :dvs ORDER BY dt");
// The newest stored event of the controller in one window of time, an index range
// (PLAN (FB_EVN INDEX (FB_EVN_DT_DVS))).
const QString kNewestIn = QStringLiteral(
    "SELECT MAX(dt) FROM fb_evn WHERE dt >= :from AND dt < :before AND dvs = :dvs");
// The site's first event, from the start of the index.
const QString kSiteFirst = QStringLiteral("SELECT MIN(dt) FROM fb_evn");

// fb_evn's dt holds the controller's wall-clock time: carried as UTC so that no time zone
// rule moves it (a controller's clock knows no daylight saving), as the loading run stores it.
QDateTime timestampOf(const EventTime &t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

// "2026-03-01 10:00:00.0000" as the statement reads a timestamp; fractions are dropped.
std::optional<EventTime> eventTimeOfText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return EventTime{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                     m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()};
}

} // namespace

std::optional<OverwrittenPeriod> FindOverwrittenPeriod(FbDatabase &db, const QString &controller,
                                                       const EventTime &memoryOldest)
{
    // A transaction of its own that only reads, ended here: the window's shared one is left
    // as it was.
    FbTransaction look(db);
    const QDateTime oldest = timestampOf(memoryOldest);
    {
        FbStatement since(look, kStoredSince);
        since.setTimestamp(QStringLiteral("since"), oldest);
        since.setText(QStringLiteral("dvs"), controller);
        if (since.firstRow())
            return std::nullopt; // the collections overlap
    }
    FbStatement first(look, kSiteFirst);
    if (!first.firstRow() || first.isNull(0))
        return std::nullopt; // an empty fb_evn
    const std::optional<EventTime> siteFirst = eventTimeOfText(first.text(0));
    if (!siteFirst)
        return std::nullopt;
    const QDateTime floor = timestampOf(*siteFirst);

    // Backwards from the memory's oldest, each window twice as long as the one before: the
    // rows read are about twice those between the newest stored event and the memory.
    FbStatement newest(look, kNewestIn);
    newest.setText(QStringLiteral("dvs"), controller);
    QDateTime before = oldest;
    qint64 days = 1;
    while (before > floor) {
        const QDateTime from = std::max(before.addDays(-days), floor);
        newest.setTimestamp(QStringLiteral("from"), from);
        newest.setTimestamp(QStringLiteral("before"), before);
        if (newest.firstRow() && !newest.isNull(0)) {
            const std::optional<EventTime> found = eventTimeOfText(newest.text(0));
            if (!found)
                return std::nullopt;
            return OverwrittenPeriod{*found, memoryOldest};
        }
        before = from;
        days *= 2;
    }
    return std::nullopt; // nothing of this controller stored yet
}

MemoryFill CheckMemoryFill(FbDatabase *database, const QString &controller, int records, int events,
                           const EventTime &memoryOldest)
{
    MemoryFill fill;
    fill.records = records;
    // fb_evn keeps a controller in 12 characters (VARCHAR(12)): a longer id has nothing there.
    if (!database || !database->isConnected() || events <= 0 || controller.size() > 12)
        return fill;
    try {
        fill.overwritten = FindOverwrittenPeriod(*database, controller, memoryOldest);
    } catch (const MovrelError &e) {
        fill.failure = e.detail().isEmpty() ? e.text() : e.detail();
    }
    return fill;
}

QString IsoEventTime(const EventTime &t)
{
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'))
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}
