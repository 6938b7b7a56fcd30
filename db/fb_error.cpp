/*
 * Formats an engine error's text together with its status codes, and answers which codes the error
 * carries.
 */
#include "db/fb_error.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

QString FbError::EngineDetail(const QString &text, const std::vector<long> &codes)
{
    QStringList numbers;
    for (long c : codes)
        numbers << QString::number(c);
    QString detail = QStringLiteral("Firebird: ") + text;
    // With no codes the brackets are left out: "lock conflict" with {335544345} gives "Firebird:
    // lock conflict [335544345]".
    if (!numbers.isEmpty())
        detail += QStringLiteral(" [") + numbers.join(QStringLiteral(", ")) + QLatin1Char(']');
    return detail;
}

bool FbError::connectionLost() const
{
    static constexpr long kLost[] = {
        335544856, // isc_att_shutdown
        335544528, // isc_shutdown
        335544721, // isc_network_error
        335544726, // isc_net_read_err
        335544727, // isc_net_write_err
        335544741, // isc_lost_db_connection
        335544648, // isc_conn_lost
    };
    // True when any one of the listed codes appears anywhere among the error's codes.
    return std::any_of(std::begin(kLost), std::end(kLost), [this](long code) { return hasCode(code); });
}

bool FbError::hasCode(long code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}
