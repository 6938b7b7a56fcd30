#include "db/statement.h"

#include "db/client_library.h"
#include "db/database.h"
#include "db/handle.h"
#include "db/named_parameters.h"
#include "db/status.h"
#include "db/transaction.h"
#include "db/win1251.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Firebird;

namespace {

constexpr unsigned kCharsetWin1251 = 52;
constexpr unsigned kTextOutputLength = 64; // enough for any number or timestamp as text
constexpr unsigned kMaxVarcharLength = 32765;

} // namespace

struct FbStatement::Impl {
    enum class Kind { Unset, Null, Text, Int32, Int64, Timestamp };
    struct Value {
        Kind kind = Kind::Unset;
        QByteArray text;
        int64_t number = 0;
        ISC_TIMESTAMP timestamp{};
    };
    struct InputField {
        Kind kind = Kind::Unset;
        unsigned capacity = 0; // bytes, text only
        bool operator==(const InputField &) const = default;
    };

    FbDatabase *db = nullptr;
    FbTransaction *own = nullptr; // runs in this transaction instead of the shared one
    QString sql;
    QByteArray positionalSql;
    QStringList names;          // parameter name of each '?'
    std::vector<Value> values;  // one per '?'

    std::unique_ptr<FbStatementHandle> statement;
    FbRef<IMessageMetadata> serverInput;
    FbRef<IMessageMetadata> input;
    std::vector<InputField> inputLayout;
    std::vector<unsigned char> inputBuffer;
    FbRef<IMessageMetadata> output;
    std::vector<unsigned char> outputBuffer;
    std::vector<unsigned> outputOffsets, outputNullOffsets;
    std::vector<unsigned> outputTypes; // SQL_VARYING, or the date/time type kept native
    std::unique_ptr<FbCursorHandle> cursor;
    bool hasRow = false;

    FbClientLibrary *lib() const { return db->library(); }
    ITransaction *transaction() const
    {
        if (!own)
            return db->sharedTransaction();
        if (!own->handle())
            throw FbError(QStringLiteral("The transaction has ended"));
        return own->handle();
    }
    // One status object per statement, reused by every run: the client clears it at the
    // start of each call, and a load runs the same statements hundreds of thousands of times.
    FbStatus &runStatus()
    {
        if (!status || statusLib != lib()) {
            status = std::make_unique<FbStatus>(lib());
            statusLib = lib();
        }
        return *status;
    }
    std::unique_ptr<FbStatus> status;
    FbClientLibrary *statusLib = nullptr;
    void requireConnected() const
    {
        if (!db || !db->isConnected())
            throw FbError(QStringLiteral("The database is not connected"));
    }
    void prepare();
    void bindInput();
    void setValue(const QString &name, Value v);
    void release()
    {
        cursor.reset();
        statement.reset();
        serverInput.reset();
        input.reset();
        output.reset();
        inputLayout.clear();
        hasRow = false;
        status.reset();
    }
};

FbStatement::FbStatement(FbTransaction &transaction, const QString &sql) : FbStatement(*transaction.database(), sql)
{
    d->own = &transaction;
}

FbStatement::FbStatement(FbDatabase &db, const QString &sql) : d(std::make_unique<Impl>())
{
    d->db = &db;
    d->sql = sql;
    d->positionalSql = ToWin1251(RewriteNamedParameters(sql, &d->names));
    d->values.resize(d->names.size());
    db.enrol(this);
}

FbStatement::~FbStatement()
{
    d->release();
    if (d->db)
        d->db->leave(this);
}

void FbStatement::Impl::prepare()
{
    requireConnected();
    if (!own)
        db->startTransactionIfNeeded();
    if (statement)
        return;
    FbStatus st(lib());
    const auto prepareAndDescribe = [&](ThrowStatusWrapper *w) {
        IStatement *s = db->attachment()->prepare(w, transaction(), positionalSql.size(), positionalSql.constData(),
                                                  3, IStatement::PREPARE_PREFETCH_METADATA);
        statement = std::make_unique<FbStatementHandle>(lib(), s);
        serverInput.reset(s->getInputMetadata(w));

        // Every column comes back as VARCHAR: the engine converts numbers to text. Dates and
        // times stay native and are written here as ISO text; the engine's own conversion
        // gives "29-FEB-2024 13:45:07.0000".
        FbRef<IMessageMetadata> serverOutput(s->getOutputMetadata(w));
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
        outputOffsets.resize(count);
        outputNullOffsets.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            outputOffsets[i] = output->getOffset(w, i);
            outputNullOffsets[i] = output->getNullOffset(w, i);
        }
    };
    db->watch([&] { st.guard(prepareAndDescribe); });
    if (serverInput) {
        FbStatus st2(lib());
        const unsigned count = st2.guard([&](ThrowStatusWrapper *w) { return serverInput->getCount(w); });
        if (count != unsigned(values.size()))
            throw FbError(QStringLiteral("The statement has %1 parameters, %2 named").arg(count).arg(values.size()));
    }
}

// Builds the input message for the values bound now. The layout is rebuilt only when a
// parameter changes its type or a text outgrows its room, so repeated runs reuse it.
void FbStatement::Impl::bindInput()
{
    const size_t count = values.size();
    if (count == 0)
        return;
    FbStatus &st = runStatus();
    st.guard([&](ThrowStatusWrapper *w) {
        std::vector<InputField> layout(count);
        for (size_t i = 0; i < count; ++i) {
            const Value &v = values[i];
            if (v.kind == Kind::Unset)
                throw FbError(QStringLiteral("Parameter %1 has no value").arg(names.at(qsizetype(i))));
            layout[i].kind = v.kind;
            if (v.kind == Kind::Text) {
                unsigned room = 0;
                if (i < inputLayout.size() && inputLayout[i].kind == Kind::Text)
                    room = inputLayout[i].capacity;
                else {
                    const unsigned type = serverInput->getType(w, unsigned(i)) & ~1u;
                    if (type == SQL_TEXT || type == SQL_VARYING)
                        room = serverInput->getLength(w, unsigned(i));
                }
                // A longer value gets room for itself, so that the engine reports the truncation.
                layout[i].capacity = std::min(kMaxVarcharLength, std::max({room, unsigned(v.text.size()), 1u}));
            }
        }
        if (!input || layout != inputLayout) {
            FbRef<IMetadataBuilder> builder(serverInput->getBuilder(w));
            for (unsigned i = 0; i < count; ++i) {
                switch (layout[i].kind) {
                case Kind::Text:
                    builder->setType(w, i, SQL_VARYING + 1);
                    builder->setLength(w, i, layout[i].capacity);
                    builder->setCharSet(w, i, kCharsetWin1251);
                    break;
                case Kind::Int32:
                    builder->setType(w, i, SQL_LONG + 1);
                    builder->setLength(w, i, sizeof(ISC_LONG));
                    break;
                case Kind::Int64:
                    builder->setType(w, i, SQL_INT64 + 1);
                    builder->setLength(w, i, sizeof(ISC_INT64));
                    break;
                case Kind::Timestamp:
                    builder->setType(w, i, SQL_TIMESTAMP + 1);
                    builder->setLength(w, i, sizeof(ISC_TIMESTAMP));
                    break;
                case Kind::Null:
                case Kind::Unset:
                    builder->setType(w, i, (serverInput->getType(w, i) & ~1u) + 1);
                    continue;
                }
                builder->setSubType(w, i, 0);
                builder->setScale(w, i, 0);
            }
            input.reset(builder->getMetadata(w));
            inputLayout = layout;
            inputBuffer.assign(input->getMessageLength(w), 0);
        }
        unsigned char *buf = inputBuffer.data();
        for (unsigned i = 0; i < count; ++i) {
            const Value &v = values[i];
            auto *nullFlag = reinterpret_cast<short *>(buf + input->getNullOffset(w, i));
            unsigned char *field = buf + input->getOffset(w, i);
            *nullFlag = v.kind == Kind::Null ? -1 : 0;
            switch (v.kind) {
            case Kind::Text: {
                const auto len = uint16_t(std::min<qsizetype>(v.text.size(), inputLayout[i].capacity));
                memcpy(field, &len, sizeof len);
                memcpy(field + sizeof len, v.text.constData(), len);
                break;
            }
            case Kind::Int32: {
                const ISC_LONG x = ISC_LONG(v.number);
                memcpy(field, &x, sizeof x);
                break;
            }
            case Kind::Int64: {
                const ISC_INT64 x = v.number;
                memcpy(field, &x, sizeof x);
                break;
            }
            case Kind::Timestamp:
                memcpy(field, &v.timestamp, sizeof v.timestamp);
                break;
            case Kind::Null:
            case Kind::Unset:
                break;
            }
        }
    });
}

void FbStatement::Impl::setValue(const QString &name, Value v)
{
    bool found = false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &n = names.at(i);
        if (n.size() == name.size() && (n == name || n.compare(name, Qt::CaseInsensitive) == 0)) {
            values[size_t(i)] = v;
            found = true;
        }
    }
    if (!found)
        throw FbError(QStringLiteral("Parameter %1 not found").arg(name));
}

void FbStatement::setText(const QString &name, const QString &value)
{
    Impl::Value v;
    v.kind = Impl::Kind::Text;
    v.text = ToWin1251(value);
    d->setValue(name, v);
}

void FbStatement::setInt32(const QString &name, int32_t value)
{
    Impl::Value v;
    v.kind = Impl::Kind::Int32;
    v.number = value;
    d->setValue(name, v);
}

void FbStatement::setInt64(const QString &name, int64_t value)
{
    Impl::Value v;
    v.kind = Impl::Kind::Int64;
    v.number = value;
    d->setValue(name, v);
}

void FbStatement::setTimestamp(const QString &name, const QDateTime &value)
{
    d->requireConnected();
    const QDate date = value.date();
    const QTime time = value.time();
    if (!date.isValid() || date.year() < 1 || !time.isValid())
        throw FbError(QStringLiteral("Invalid timestamp for parameter %1").arg(name));
    IUtil *util = d->lib()->util();
    Impl::Value v;
    v.kind = Impl::Kind::Timestamp;
    v.timestamp.timestamp_date = util->encodeDate(unsigned(date.year()), unsigned(date.month()), unsigned(date.day()));
    v.timestamp.timestamp_time =
        util->encodeTime(unsigned(time.hour()), unsigned(time.minute()), unsigned(time.second()), unsigned(time.msec()) * 10);
    d->setValue(name, v);
}

void FbStatement::setNull(const QString &name)
{
    Impl::Value v;
    v.kind = Impl::Kind::Null;
    d->setValue(name, v);
}

void FbStatement::open()
{
    d->cursor.reset();
    d->hasRow = false;
    d->prepare();
    d->bindInput();
    FbStatus &st = d->runStatus();
    IResultSet *rs = d->db->watch([&] {
        return st.guard([&](ThrowStatusWrapper *w) {
            return d->statement->get()->openCursor(w, d->transaction(), d->values.empty() ? nullptr : d->input.get(),
                                                   d->values.empty() ? nullptr : d->inputBuffer.data(),
                                                   d->output.get(), 0);
        });
    });
    d->cursor = std::make_unique<FbCursorHandle>(d->lib(), rs);
}

bool FbStatement::fetch()
{
    if (!d->cursor)
        throw FbError(QStringLiteral("The query is not open"));
    FbStatus &st = d->runStatus();
    const int rc = d->db->watch([&] {
        return st.guard([&](ThrowStatusWrapper *w) { return d->cursor->get()->fetchNext(w, d->outputBuffer.data()); });
    });
    d->hasRow = rc == IStatus::RESULT_OK;
    return d->hasRow;
}

int FbStatement::columnCount() const
{
    return int(d->outputOffsets.size());
}

bool FbStatement::isNull(int column) const
{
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
            date = QStringLiteral("%1-%2-%3").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'))
                       .arg(dd, 2, 10, QLatin1Char('0'));
        }
        if (type != SQL_TYPE_DATE) {
            unsigned h = 0, mi = 0, sec = 0, frac = 0;
            util->decodeTime(tv, &h, &mi, &sec, &frac);
            time = QStringLiteral("%1:%2:%3.%4").arg(h, 2, 10, QLatin1Char('0')).arg(mi, 2, 10, QLatin1Char('0'))
                       .arg(sec, 2, 10, QLatin1Char('0')).arg(frac, 4, 10, QLatin1Char('0'));
        }
        return type == SQL_TIMESTAMP ? date + QLatin1Char(' ') + time : date + time;
    }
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
    d->cursor.reset();
    d->hasRow = row;
    return row;
}

void FbStatement::execute()
{
    d->cursor.reset();
    d->hasRow = false;
    d->prepare();
    d->bindInput();
    FbStatus &st = d->runStatus();
    const bool hasOutput = !d->outputOffsets.empty();
    d->db->watch([&] {
        st.guard([&](ThrowStatusWrapper *w) {
            d->statement->get()->execute(w, d->transaction(), d->values.empty() ? nullptr : d->input.get(),
                                         d->values.empty() ? nullptr : d->inputBuffer.data(),
                                         hasOutput ? d->output.get() : nullptr,
                                         hasOutput ? d->outputBuffer.data() : nullptr);
        });
    });
    d->hasRow = hasOutput;
}

void FbStatement::releaseHandles()
{
    d->release();
}

void FbStatement::forgetDatabase()
{
    d->db = nullptr;
}
