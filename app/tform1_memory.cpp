// What the end of a download session tells the operator about the controller's memory: how
// many records it held, and the events it may have overwritten before the site collected them.
#include "app/message_boxes.h"
#include "app/tform1.h"
#include "db/database.h"

#include <QDate>
#include <QTime>

#include <cstdio>

namespace {

// As the window shows dates: the date and the time of day apart, so no time zone is involved.
QString shownTime(const EventTime &t)
{
    return QDate(t.year, t.month, t.day).toString(QStringLiteral("dd.MM.yyyy")) + QLatin1Char(' ')
        + QTime(t.hour, t.minute, t.second).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

QString TForm1::memoryFillText(int records)
{
    return QStringLiteral("записей в памяти: %1 из %2").arg(records).arg(kMemoryRecords);
}

QString TForm1::overwrittenText(const QString &controller, const OverwrittenPeriod &period)
{
    return QStringLiteral("События контроллера %1 с %2 по %3 могли быть затёрты в его памяти, не попав в базу: "
                          "последнее событие этого контроллера в базе — %2, самое раннее в памяти — %3. "
                          "Считывайте события контроллера чаще.")
        .arg(controller, shownTime(period.from), shownTime(period.to));
}

MemoryFill TForm1::sessionMemoryFill(const QString &controller)
{
    // The event list keeps the memory's order, which is not the time order once the
    // controller has wrapped around: its oldest event is looked for.
    std::optional<EventTime> oldest;
    for (const QString &line : std::as_const(m_memo1)) {
        const std::optional<EventTime> t = DecodeEventTime(QStringView(line));
        if (t && (!oldest || *t < *oldest))
            oldest = t;
    }
    return CheckMemoryFill(pFIBDatabase12.get(), controller, int(m_memo3.size()), oldest ? int(m_memo1.size()) : 0,
                           oldest.value_or(EventTime{}));
}

void TForm1::tellMemoryFill(const MemoryFill &fill)
{
    showStatus(memoryFillText(fill.records));
    if (!fill.failure.isEmpty()) {
        // The session itself went well; only the look at the site's events did not.
        const QByteArray text = QStringLiteral("Не удалось проверить, все ли события контроллера %1 есть в базе: %2\n")
                                    .arg(m_memo1Controller, fill.failure.trimmed())
                                    .toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    }
    if (fill.overwritten)
        ShowInfo(this, overwrittenText(m_memo1Controller, *fill.overwritten));
}
