#include "dbload/memory_fill.h"

#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// fb_evn's only index leads with dt: a range of it is read one fetch per row, some thirty times
// slower per row than the table read in its own order. So the index is asked only for a short
// range, and the table is read whole at most once.
//
// The usual case, a controller collected often: the memory's oldest events are stored already,
// so a stored event of it in the first hour from the memory's oldest (PLAN (FB_EVN ORDER
// FB_EVN_DT_DVS)) is found within the first rows.
const QString kStoredSince = QStringLiteral(
    "SELECT FIRST 1 dt FROM fb_evn WHERE dt >= :since AND dt < :until AND dvs = :dvs ORDER BY dt");
// Otherwise its newest stored event, the table read once.
const QString kNewest = QStringLiteral("SELECT MAX(dt) FROM fb_evn WHERE dvs = :dvs PLAN (FB_EVN NATURAL)");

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
        since.setTimestamp(QStringLiteral("until"), oldest.addSecs(3600));
        since.setText(QStringLiteral("dvs"), controller);
        if (since.firstRow())
            return std::nullopt; // the collections overlap
    }
    FbStatement newest(look, kNewest);
    newest.setText(QStringLiteral("dvs"), controller);
    if (!newest.firstRow() || newest.isNull(0))
        return std::nullopt; // nothing of this controller stored yet
    const std::optional<EventTime> found = eventTimeOfText(newest.text(0));
    if (!found || timestampOf(*found) >= oldest)
        return std::nullopt; // stored up to the memory's oldest or later: they overlap
    return OverwrittenPeriod{*found, memoryOldest};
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
