#include "db/fb_error.h"

#include <QStringList>
#include <algorithm>

QString FbError::EngineDetail(const QString &text, const std::vector<long> &codes)
{
    QStringList numbers;
    for (long c : codes)
        numbers << QString::number(c);
    QString detail = QStringLiteral("Firebird: ") + text;
    if (!numbers.isEmpty())
        detail += QStringLiteral(" [") + numbers.join(QStringLiteral(", ")) + QLatin1Char(']');
    return detail;
}

bool FbError::hasCode(long code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}
