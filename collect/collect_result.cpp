#include "collect/collect_result.h"

#include <QJsonDocument>
#include <QJsonObject>

QString EscapedText(const QString &text, bool escapeSpaces)
{
    // Control characters would end the line, move the cursor or recolour a terminal; a
    // backslash is doubled so that every escape reads back one way.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            out += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || (escapeSpaces && u == u' '))
            out += QStringLiteral("\\x") + QString::number(int(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString CollectResult::resultText() const
{
    return ok() ? QStringLiteral("ok") : reasons.join(QStringLiteral("; "));
}

QString CollectResult::line() const
{
    // Every field escaped: whatever fb_dvs or a system message holds, one controller is one
    // line, and the fields before the result hold no space.
    QString where = address.isEmpty() ? QStringLiteral("-") : EscapedText(address, true);
    if (!interfaceName.isEmpty())
        where += QLatin1Char('@') + EscapedText(interfaceName, true);
    QString memory = QStringLiteral("records=%1").arg(records);
    if (overwritten)
        memory += QStringLiteral(" overwritten=%1..%2").arg(IsoEventTime(overwritten->from), IsoEventTime(overwritten->to));
    return QStringLiteral("%1 %2 events=%3 loaded=%4 duplicates=%5 seconds=%6 %7 %8")
        .arg(EscapedText(mac, true), where)
        .arg(events)
        .arg(loaded)
        .arg(duplicates)
        .arg(QString::number(seconds, 'f', 1), memory, EscapedText(resultText(), false));
}

void CollectResult::noteMemoryFill(const MemoryFill &fill)
{
    records = fill.records;
    overwritten = fill.overwritten;
    // The collection itself went well; only the look at the site's events did not.
    if (!fill.failure.isEmpty())
        details << QStringLiteral("%1: не удалось проверить, все ли события контроллера есть в базе\n%2\n")
                       .arg(EscapedText(mac, true), fill.failure.trimmed());
}

QByteArray CollectResult::json() const
{
    QJsonObject o;
    o.insert(QStringLiteral("mac"), mac);
    o.insert(QStringLiteral("address"), address.isEmpty() ? QJsonValue() : QJsonValue(address));
    o.insert(QStringLiteral("transport"), transport.isEmpty() ? QJsonValue() : QJsonValue(transport));
    o.insert(QStringLiteral("interface"), interfaceName.isEmpty() ? QJsonValue() : QJsonValue(interfaceName));
    o.insert(QStringLiteral("events"), events);
    o.insert(QStringLiteral("loaded"), loaded);
    o.insert(QStringLiteral("duplicates"), duplicates);
    o.insert(QStringLiteral("seconds"), qRound(seconds * 1000.0) / 1000.0);
    o.insert(QStringLiteral("records"), records);
    QJsonObject period;
    if (overwritten) {
        period.insert(QStringLiteral("from"), IsoEventTime(overwritten->from));
        period.insert(QStringLiteral("to"), IsoEventTime(overwritten->to));
    }
    o.insert(QStringLiteral("overwritten"), overwritten ? QJsonValue(period) : QJsonValue());
    o.insert(QStringLiteral("export"), exportFile.isEmpty() ? QJsonValue() : QJsonValue(exportFile));
    o.insert(QStringLiteral("ok"), ok());
    o.insert(QStringLiteral("result"), resultText());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
