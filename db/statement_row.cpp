/*
 * Reads results through one output buffer. describeOutput rewrites the server's output metadata,
 * fetch fills the buffer row by row through the open cursor, and isNull and text read column
 * values out of it. Every column becomes nullable VARCHAR, except timestamps, dates and times,
 * which stay native and are formatted by text. The last fetched row stays readable after the
 * cursor closes, which firstRow relies on.
 */
#include "db/statement_impl.h"

#include "db/win1251.h"

#include <algorithm>
#include <cstring>

using namespace Firebird;

namespace {
constexpr unsigned kTextOutputLength = 64; // enough for any number or timestamp as text
} // namespace

// Every column comes back as VARCHAR: the engine converts numbers to text. Dates and
// times stay native and are written here as ISO text; the engine's own conversion
// gives "29-FEB-2024 13:45:07.0000".
void FbStatement::Impl::describeOutput(ThrowStatusWrapper *w, IMessageMetadata *serverOutput)
{
    const unsigned count = serverOutput->getCount(w);
    FbRef<IMetadataBuilder> builder(serverOutput->getBuilder(w));
    outputTypes.assign(count, SQL_VARYING);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned type = serverOutput->getType(w, i) & ~1u;
        if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME) {
            outputTypes[i] = type;
            builder->setType(w, i, type + 1);
            continue;
        }
        // Numbers and other non-text types get 64 bytes and the WIN1251 charset, so the engine's
        // converted text comes in that charset. CHAR and VARCHAR keep their own length (at least
        // 1) and their own charset.
        unsigned length = kTextOutputLength;
        if (type == SQL_TEXT || type == SQL_VARYING)
            length = std::max(serverOutput->getLength(w, i), 1u);
        else
            builder->setCharSet(w, i, kCharsetWin1251);
        builder->setType(w, i, SQL_VARYING + 1);
        builder->setSubType(w, i, 0);
        builder->setScale(w, i, 0);
        builder->setLength(w, i, length);
    }
    output.reset(builder->getMetadata(w));
    outputBuffer.assign(output->getMessageLength(w), 0);
    // Offsets are cached here so that isNull and text need no metadata call per row.
    outputOffsets.resize(count);
    outputNullOffsets.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        outputOffsets[i] = output->getOffset(w, i);
        outputNullOffsets[i] = output->getNullOffset(w, i);
    }
}

bool FbStatement::fetch()
{
    if (!d->cursor)
        throw FbError(QStringLiteral("The query is not open"));
    FbStatus &st = d->runStatus();
    const int rc = d->db->watch([&] {
        return st.guard([&](ThrowStatusWrapper *w) { return d->cursor->get()->fetchNext(w, d->outputBuffer.data()); });
    });
    // Any result other than RESULT_OK, such as the end of data, leaves no current row, so isNull
    // then reports every column as null.
    d->hasRow = rc == IStatus::RESULT_OK;
    return d->hasRow;
}

int FbStatement::columnCount() const
{
    return int(d->outputOffsets.size());
}

bool FbStatement::isNull(int column) const
{
    // An out-of-range column, or no current row, reads as null, so text returns an empty string
    // for it.
    if (!d->hasRow || column < 0 || size_t(column) >= d->outputOffsets.size())
        return true;
    short flag;
    memcpy(&flag, d->outputBuffer.data() + d->outputNullOffsets[size_t(column)], sizeof flag);
    return flag != 0;
}

QString FbStatement::text(int column) const
{
    if (isNull(column))
        return QString();
    const unsigned char *field = d->outputBuffer.data() + d->outputOffsets[size_t(column)];
    const unsigned type = d->outputTypes[size_t(column)];
    if (type != SQL_VARYING) {
        IUtil *util = d->lib()->util();
        QString date, time;
        ISC_DATE dv = 0;
        ISC_TIME tv = 0;
        if (type == SQL_TIMESTAMP) {
            ISC_TIMESTAMP ts;
            memcpy(&ts, field, sizeof ts);
            dv = ts.timestamp_date;
            tv = ts.timestamp_time;
        } else if (type == SQL_TYPE_DATE) {
            memcpy(&dv, field, sizeof dv);
        } else {
            memcpy(&tv, field, sizeof tv);
        }
        if (type != SQL_TYPE_TIME) {
            unsigned y = 0, m = 0, dd = 0;
            util->decodeDate(dv, &y, &m, &dd);
            // The decoded parts become zero-padded ISO text: year 2024, month 2, day 29 gives
            // 2024-02-29.
            date = QStringLiteral("%1-%2-%3").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'))
                       .arg(dd, 2, 10, QLatin1Char('0'));
        }
        if (type != SQL_TYPE_DATE) {
            unsigned h = 0, mi = 0, sec = 0, frac = 0;
            util->decodeTime(tv, &h, &mi, &sec, &frac);
            // Hours, minutes, seconds and a four-digit fraction: 13, 45, 7, 0 give 13:45:07.0000.
            time = QStringLiteral("%1:%2:%3.%4").arg(h, 2, 10, QLatin1Char('0')).arg(mi, 2, 10, QLatin1Char('0'))
                       .arg(sec, 2, 10, QLatin1Char('0')).arg(frac, 4, 10, QLatin1Char('0'));
        }
        return type == SQL_TIMESTAMP ? date + QLatin1Char(' ') + time : date + time;
    }
    // A VARCHAR field starts with its 16-bit byte length, then the bytes, decoded from WIN1251.
    uint16_t len;
    memcpy(&len, field, sizeof len);
    return FromWin1251(reinterpret_cast<const char *>(field + sizeof len), len);
}

void FbStatement::close()
{
    d->cursor.reset();
}

bool FbStatement::firstRow()
{
    open();
    const bool row = fetch();
    // The cursor is closed after one row, but the row stays in outputBuffer and hasRow keeps the
    // fetch's answer, so text and isNull still read it.
    d->cursor.reset();
    d->hasRow = row;
    return row;
}
