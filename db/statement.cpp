/*
 * Binds the named parameters of an SQL statement and runs it through the client library. The SQL
 * is rewritten to '?' form and converted to WIN1251 once, at construction. Preparing waits for the
 * first run and its handle is kept. Every open() and execute() goes through readyToRun(): drop the
 * old cursor, prepare if needed, bind the stored values.
 */
#include "db/statement_impl.h"

#include "db/named_parameters.h"
#include "db/win1251.h"

using namespace Firebird;

// Delegates to the database constructor, then records `own`, which stops prepare() from starting
// the shared transaction.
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
    // db is null once the connection has called forgetDatabase(), so there is nothing to leave.
    if (d->db)
        d->db->leave(this);
}

void FbStatement::Impl::prepare()
{
    requireConnected();
    // This runs before the early return, so a statement already prepared still gets a fresh shared
    // transaction after a commit ended the last one.
    if (!own)
        db->startTransactionIfNeeded();
    if (statement)
        return;
    FbStatus st(lib());
    const auto prepareAndDescribe = [&](ThrowStatusWrapper *w) {
        IStatement *s = db->attachment()->prepare(w, transaction(), positionalSql.size(), positionalSql.constData(),
                                                  3, IStatement::PREPARE_PREFETCH_METADATA);
        // The handle is owned before the metadata calls, so an exception from them still frees the
        // statement.
        statement = std::make_unique<FbStatementHandle>(lib(), s);
        serverInput.reset(s->getInputMetadata(w));
        FbRef<IMessageMetadata> serverOutput(s->getOutputMetadata(w));
        describeOutput(w, serverOutput.get());
    };
    db->watch([&] { st.guard(prepareAndDescribe); });
    if (serverInput) {
        FbStatus st2(lib());
        const unsigned count = st2.guard([&](ThrowStatusWrapper *w) { return serverInput->getCount(w); });
        // Each '?' needs a stored value: "a = :x OR b = :x" gives names [x, x] and two values, and
        // the engine must report two inputs.
        if (count != unsigned(values.size()))
            throw FbError(QStringLiteral("The statement has %1 parameters, %2 named").arg(count).arg(values.size()));
    }
}

void FbStatement::Impl::setValue(const QString &name, Value v)
{
    bool found = false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &n = names.at(i);
        // The size test rules out most names cheaply; every occurrence of a repeated name receives
        // the value.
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

void FbStatement::Impl::readyToRun()
{
    // Resetting the cursor closes any previous one. hasRow is cleared before prepare() so that a
    // failed run leaves no stale row readable.
    cursor.reset();
    hasRow = false;
    prepare();
    bindInput();
}

void FbStatement::open()
{
    d->readyToRun();
    FbStatus &st = d->runStatus();
    IResultSet *rs = d->db->watch([&] {
        return st.guard([&](ThrowStatusWrapper *w) {
            return d->statement->get()->openCursor(w, d->transaction(), d->runInput(), d->runInputData(),
                                                   d->output.get(), 0);
        });
    });
    // The cursor handle is taken only after openCursor succeeded; destroying the handle closes the
    // cursor.
    d->cursor = std::make_unique<FbCursorHandle>(d->lib(), rs);
}

void FbStatement::execute()
{
    d->readyToRun();
    FbStatus &st = d->runStatus();
    // When the statement has output columns, execute fills outputBuffer. hasRow then makes that
    // single row readable, but only if the call did not throw.
    const bool hasOutput = !d->outputOffsets.empty();
    d->db->watch([&] {
        st.guard([&](ThrowStatusWrapper *w) {
            d->statement->get()->execute(w, d->transaction(), d->runInput(), d->runInputData(),
                                         hasOutput ? d->output.get() : nullptr,
                                         hasOutput ? d->outputBuffer.data() : nullptr);
        });
    });
    d->hasRow = hasOutput;
}

void FbStatement::releaseHandles()
{
    // Called by the connection before it detaches; the next run prepares the statement again.
    d->release();
}

void FbStatement::forgetDatabase()
{
    d->db = nullptr;
}
