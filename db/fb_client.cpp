/*
 * Wraps the Firebird 3 object interface, loaded at run time with dlopen, into the connection,
 * transaction and statement classes. A client library is loaded once per path and kept; small
 * owner classes end every engine handle with its closing call even when the link is gone. The
 * connection keeps sets of its live statements and own transactions, so disconnect releases their
 * handles before it commits and detaches, and its destructor cuts their back pointers. A statement
 * rewrites :name parameters to '?', prepares lazily in the shared or its own transaction, rebuilds
 * its input layout only when bound kinds or text sizes change, and reads every column as WIN1251
 * text.
 */
#include "db/fb_client.h"

#include <firebird/Interface.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <set>
#include <type_traits>

using namespace Firebird;

// Joins the engine's text and codes: text "x" with codes {1, 2} gives "Firebird: x [1, 2]"; with
// no codes the bracket is left out.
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

namespace {

constexpr unsigned kCharsetWin1251 = 52;
constexpr unsigned kTextOutputLength = 64; // enough for any number or timestamp as text
// Upper bound of a bound text field's byte capacity in bindInput.
constexpr unsigned kMaxVarcharLength = 32765;

// Messages of the client library are ASCII but may quote values in the connection's charset.
QString DecodeClientText(const QByteArray &bytes)
{
    // Valid UTF-8 decodes and re-encodes to the same bytes; any other byte string is read as
    // WIN1251, the connection's charset.
    const QString s = QString::fromUtf8(bytes);
    if (s.toUtf8() == bytes)
        return s;
    QStringDecoder cp1251("windows-1251");
    return cp1251(bytes);
}

bool IsAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Text parameters are bound for every event of a load: MAC addresses and key texts are
// plain ASCII, which WIN1251 keeps unchanged, and the converter is made once per thread.
QByteArray ToWin1251(const QString &text)
{
    // ASCII text has the same bytes in Latin-1 and WIN1251, so the encoder is skipped.
    if (IsAscii(text))
        return text.toLatin1();
    thread_local QStringEncoder enc("windows-1251");
    // Clears any state a previous call left in this thread's encoder.
    enc.resetState();
    return enc(text);
}

QString FromWin1251(const char *data, int length)
{
    thread_local QStringDecoder dec("windows-1251");
    // As in ToWin1251, state from the previous call on this thread is cleared.
    dec.resetState();
    return dec(QByteArrayView(data, length));
}

std::vector<long> StatusCodes(IStatus *status)
{
    std::vector<long> codes;
    const intptr_t *v = status->getErrors();
    // Walks the vector as tags with values: isc_arg_gds is followed by one code, isc_arg_cstring
    // by a length and a pointer, any other tag by one value; so {gds, A, cstring, n, p, gds, B,
    // end} gives [A, B].
    while (v && *v != isc_arg_end) {
        const intptr_t tag = *v++;
        if (tag == isc_arg_gds)
            codes.push_back(long(*v++));
        else if (tag == isc_arg_cstring)
            v += 2;
        else
            ++v;
    }
    return codes;
}

} // namespace

// ---------------------------------------------------------------------------
// The client library: loaded once per process and never unloaded. The embedded engine it
// starts keeps threads and global state that do not survive dlclose.
class FbClientLibrary {
public:
    static FbClientLibrary *load(const QString &path)
    {
        // Guards the cache below when two threads load at once.
        static QMutex mutex;
        // Never destroyed, like the libraries it lists: they stay reachable to the end.
        static auto &loaded = *new QHash<QString, FbClientLibrary *>;
        QMutexLocker lock(&mutex);
        // A path already loaded returns the same object; the key is the path text as given.
        if (FbClientLibrary *lib = loaded.value(path))
            return lib;
        // RTLD_NOW resolves every symbol now, so a broken file fails here; RTLD_LOCAL keeps its
        // symbols out of the global namespace.
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            throw FbError(QStringLiteral("Cannot load the Firebird client library %1: %2")
                              .arg(path, QString::fromLocal8Bit(why ? why : "")));
        }
        using GetMaster = IMaster *(*)();
        auto getMaster = reinterpret_cast<GetMaster>(dlsym(handle, "fb_get_master_interface"));
        IMaster *master = getMaster ? getMaster() : nullptr;
        if (!master) {
            // A file without a master interface is closed again at once and never enters the
            // cache.
            dlclose(handle);
            throw FbError(QStringLiteral("%1 is not a Firebird 3 client library (no fb_get_master_interface)").arg(path));
        }
        auto *lib = new FbClientLibrary;
        lib->path = path;
        lib->handle = handle;
        lib->master = master;
        // The util interface serves status formatting and date and time encoding for every
        // statement of this library.
        lib->util = master->getUtilInterface();
        loaded.insert(path, lib);
        return lib;
    }

    // Turns a client-library error into FbError: formatted text plus the codes.
    [[noreturn]] void raise(IStatus *status) const
    {
        char buffer[4096];
        // One byte is held back for the terminator.
        const unsigned n = util->formatStatus(buffer, sizeof buffer - 1, status);
        // The reported length may exceed the buffer, so the terminator goes at the smaller of the
        // two.
        buffer[std::min<unsigned>(n, sizeof buffer - 1)] = 0;
        throw FbError(DecodeClientText(QByteArray(buffer)).trimmed(), StatusCodes(status));
    }

    QString path;
    void *handle = nullptr;
    IMaster *master = nullptr;
    IUtil *util = nullptr;
};

namespace {

// One status object per operation, disposed on every way out.
class Status {
public:
    // The wrapper refers to m_status, so it must be built after it; the member order below keeps
    // that.
    explicit Status(FbClientLibrary *lib) : m_lib(lib), m_status(lib->master->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;
    // Runs `body`, turning a client-library exception into FbError.
    template <class F>
    std::invoke_result_t<F, ThrowStatusWrapper *> guard(F &&body)
    {
        // ThrowStatusWrapper throws FbException on any engine error; raise formats it and throws
        // FbError instead, so callers see only FbError.
        try {
            return body(&m_wrapper);
        } catch (const FbException &e) {
            m_lib->raise(e.getStatus());
        }
    }

private:
    FbClientLibrary *m_lib;
    IStatus *m_status;
    ThrowStatusWrapper m_wrapper;
};

// Owning pointers for the reference-counted interfaces (metadata, builders, providers).
template <class T>
struct Released {
    void operator()(T *p) const
    {
        if (p)
            p->release();
    }
};
template <class T>
using RefPtr = std::unique_ptr<T, Released<T>>;

// Ends a handle with its closing call (detach, close, free). When that call fails (a lost
// connection) the handle is only released, so nothing leaks whatever the state of the link.
template <class T, class End>
void EndHandle(FbClientLibrary *lib, T *handle, End end)
{
    // A CheckStatusWrapper records the error instead of throwing, so destructors can call this. On
    // success the closing call itself releases the interface, which is why release() is called
    // only on failure.
    IStatus *s = lib->master->getStatus();
    CheckStatusWrapper st(s);
    end(handle, &st);
    if (st.getState() & IStatus::STATE_ERRORS)
        handle->release();
    s->dispose();
}

// A transaction that is rolled back only if it is dropped without commit (errors while
// tearing down a connection); the program itself only commits.
class Transaction {
public:
    Transaction(FbClientLibrary *lib, ITransaction *t) : m_lib(lib), m_t(t) {}
    ~Transaction()
    {
        // Null after commit, so a committed transaction is not rolled back again.
        if (m_t)
            EndHandle(m_lib, m_t, [](ITransaction *t, CheckStatusWrapper *st) { t->rollback(st); });
    }
    ITransaction *get() const { return m_t; }
    void commit()
    {
        Status st(m_lib);
        // When the commit throws, m_t stays set and the destructor later rolls it back.
        st.guard([&](ThrowStatusWrapper *w) { m_t->commit(w); });
        m_t = nullptr; // a committed transaction is released by the client library
    }

private:
    FbClientLibrary *m_lib;
    ITransaction *m_t;
};

class Attachment {
public:
    Attachment(FbClientLibrary *lib, IAttachment *a) : m_lib(lib), m_a(a) {}
    ~Attachment()
    {
        if (m_a)
            EndHandle(m_lib, m_a, [](IAttachment *a, CheckStatusWrapper *st) { a->detach(st); });
    }
    IAttachment *get() const { return m_a; }

private:
    FbClientLibrary *m_lib;
    IAttachment *m_a;
};

class ResultSet {
public:
    ResultSet(FbClientLibrary *lib, IResultSet *r) : m_lib(lib), m_r(r) {}
    ~ResultSet()
    {
        // Destroying this owner is how a cursor is closed: close(), open(), commit and rollback
        // reset it.
        EndHandle(m_lib, m_r, [](IResultSet *r, CheckStatusWrapper *st) { r->close(st); });
    }
    IResultSet *get() const { return m_r; }

private:
    FbClientLibrary *m_lib;
    IResultSet *m_r;
};

class Statement {
public:
    Statement(FbClientLibrary *lib, IStatement *s) : m_lib(lib), m_s(s) {}
    ~Statement()
    {
        // The statement handle is freed when release() or the statement's destructor drops this
        // owner.
        EndHandle(m_lib, m_s, [](IStatement *s, CheckStatusWrapper *st) { s->free(st); });
    }
    IStatement *get() const { return m_s; }

private:
    FbClientLibrary *m_lib;
    IStatement *m_s;
};

} // namespace

// ---------------------------------------------------------------------------

struct FbDatabase::Impl {
    // Set by connect and kept after disconnect.
    FbClientLibrary *lib = nullptr;
    // Null means not connected; isConnected tests only this.
    std::unique_ptr<Attachment> attachment;
    // The shared transaction; null until startTransactionIfNeeded and again after each commit or
    // rollback.
    std::unique_ptr<Transaction> transaction;
    std::set<FbStatement::Impl *> statements; // live statements, released before a detach
    std::set<FbTransaction::Impl *> ownTransactions; // rolled back before a detach

    void closeCursors();
    void releaseStatements();
};

// db is cleared when the database is destroyed first; transaction becomes null after rollback or
// when the connection disconnects.
struct FbTransaction::Impl {
    FbDatabase *db = nullptr;
    std::unique_ptr<Transaction> transaction;
};

struct FbStatement::Impl {
    // Unset marks a parameter not yet bound; bindInput refuses to run with one.
    enum class Kind { Unset, Null, Text, Int32, Int64, Timestamp };
    struct Value {
        Kind kind = Kind::Unset;
        QByteArray text;
        int64_t number = 0;
        ISC_TIMESTAMP timestamp{};
    };
    // The part of the input layout whose change forces a rebuild.
    struct InputField {
        Kind kind = Kind::Unset;
        unsigned capacity = 0; // bytes, text only
        bool operator==(const InputField &) const = default;
    };

    FbDatabase *db = nullptr;
    FbTransaction *own = nullptr; // runs in this transaction instead of the shared one
    QString sql;
    // The SQL with each :name replaced by '?', in WIN1251, prepared again after every release.
    QByteArray positionalSql;
    QStringList names;          // parameter name of each '?'
    std::vector<Value> values;  // one per '?'

    std::unique_ptr<Statement> statement;
    // serverInput is the engine's description of the parameters; input is the layout actually
    // sent, built from it in bindInput.
    RefPtr<IMessageMetadata> serverInput;
    RefPtr<IMessageMetadata> input;
    std::vector<InputField> inputLayout;
    std::vector<unsigned char> inputBuffer;
    // The layout fetched rows land in: VARCHAR, or native date and time; outputOffsets and
    // outputNullOffsets locate each column in outputBuffer.
    RefPtr<IMessageMetadata> output;
    std::vector<unsigned char> outputBuffer;
    std::vector<unsigned> outputOffsets, outputNullOffsets;
    std::vector<unsigned> outputTypes; // SQL_VARYING, or the date/time type kept native
    std::unique_ptr<ResultSet> cursor;
    // True while outputBuffer holds a row the caller may read.
    bool hasRow = false;

    FbClientLibrary *lib() const { return db->impl()->lib; }
    ITransaction *transaction() const
    {
        // Without an own transaction the shared one is used; prepare has started it before open or
        // execute reach here.
        if (!own)
            return db->impl()->transaction->get();
        // The own transaction is null after its rollback or a disconnect.
        if (!own->impl()->transaction)
            throw FbError(QStringLiteral("The transaction has ended"));
        return own->impl()->transaction->get();
    }
    // One status object per statement, reused by every run: the client clears it at the
    // start of each call, and a load runs the same statements hundreds of thousands of times.
    Status &runStatus()
    {
        // After a reconnect through a different library file, the status object must come from
        // that library.
        if (!status || statusLib != lib()) {
            status = std::make_unique<Status>(lib());
            statusLib = lib();
        }
        return *status;
    }
    std::unique_ptr<Status> status;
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
        // Ends the handles cursor first, then the statement, and keeps the SQL, names, bound
        // values and output offsets, so the next prepare rebuilds the rest from them.
        cursor.reset();
        statement.reset();
        serverInput.reset();
        input.reset();
        output.reset();
        inputLayout.clear();
        hasRow = false;
        // The status belongs to this connection's library; runStatus makes a new one on the next
        // run.
        status.reset();
    }
};

void FbDatabase::Impl::closeCursors()
{
    // Called before a commit or rollback so that no open cursor outlives the transaction it reads.
    for (FbStatement::Impl *s : statements)
        s->cursor.reset();
}

void FbDatabase::Impl::releaseStatements()
{
    // Called before a detach; each statement prepares again on its next run.
    for (FbStatement::Impl *s : statements)
        s->release();
}

FbDatabase::FbDatabase() : d(std::make_unique<Impl>()) {}

FbDatabase::~FbDatabase()
{
    // A destructor must not throw; a failing commit on the way out is dropped.
    try {
        disconnect();
    } catch (...) {
        // Handles are released by their owners whatever the outcome.
    }
    // Statements and transactions that outlive the database keep no pointer to it, so their
    // destructors skip unregistering.
    for (FbStatement::Impl *s : d->statements)
        s->db = nullptr;
    for (FbTransaction::Impl *t : d->ownTransactions)
        t->db = nullptr;
}

namespace {
// The client library catches SIGINT and SIGTERM to shut its engine down, and the process
// then goes on running: a program that cannot be stopped. Whatever the program had before
// (normally the default: end the process) is put back; committed data is on disk already.
class KeepStopSignals {
public:
    KeepStopSignals()
    {
        // A null new action only reads the current handler into m_int.
        sigaction(SIGINT, nullptr, &m_int);
        sigaction(SIGTERM, nullptr, &m_term);
    }
    ~KeepStopSignals()
    {
        // Runs on every way out of connect, including a throw from load or attach.
        sigaction(SIGINT, &m_int, nullptr);
        sigaction(SIGTERM, &m_term, nullptr);
    }

private:
    struct sigaction m_int {}, m_term {};
};
} // namespace

void FbDatabase::connect(const QString &clientLibraryPath, const QString &databaseName, const QString &user,
                         const QString &password)
{
    // An earlier connection is committed and detached first.
    disconnect();
    const KeepStopSignals keepSignals;
    // Throws FbError before any member changes when the file cannot be loaded.
    FbClientLibrary *lib = FbClientLibrary::load(clientLibraryPath);
    Status st(lib);
    IAttachment *attachment = st.guard([&](ThrowStatusWrapper *w) {
        // The builder is disposed, not released, on every way out of the lambda.
        std::unique_ptr<IXpbBuilder, void (*)(IXpbBuilder *)> dpb(
            lib->util->getXpbBuilder(w, IXpbBuilder::DPB, nullptr, 0), [](IXpbBuilder *b) { b->dispose(); });
        // User and password are sent as WIN1251 bytes, the charset lc_ctype names.
        dpb->insertString(w, isc_dpb_user_name, ToWin1251(user).constData());
        dpb->insertString(w, isc_dpb_password, ToWin1251(password).constData());
        dpb->insertString(w, isc_dpb_lc_ctype, "WIN1251");
        dpb->insertInt(w, isc_dpb_sql_dialect, 3);
        RefPtr<IProvider> provider(lib->master->getDispatcher());
        return provider->attachDatabase(w, QFile::encodeName(databaseName).constData(), dpb->getBufferLength(w),
                                        dpb->getBuffer(w));
    });
    d->lib = lib;
    // Only now, after the attach succeeded, do lib and attachment change, and isConnected turns
    // true.
    d->attachment = std::make_unique<Attachment>(lib, attachment);
}

bool FbDatabase::isConnected() const
{
    return d->attachment != nullptr;
}

QString FbDatabase::clientLibraryPath() const
{
    return d->attachment && d->lib ? d->lib->path : QString();
}

void FbDatabase::disconnect()
{
    if (!d->attachment)
        return;
    // Statements and own transactions end before the shared commit, so none of their handles
    // remains when the attachment goes.
    d->releaseStatements();
    for (FbTransaction::Impl *t : d->ownTransactions)
        t->transaction.reset();
    // Whatever was written and not yet committed is kept.
    try {
        if (d->transaction)
            commit();
    } catch (...) {
        // On a failed commit both handles are still ended, rolled back and detached, and the
        // connection counts as closed before the error goes on.
        d->transaction.reset();
        d->attachment.reset();
        throw;
    }
    d->attachment.reset();
}

bool FbDatabase::inTransaction() const
{
    return d->transaction != nullptr;
}

void FbDatabase::startTransactionIfNeeded()
{
    if (d->transaction)
        return;
    if (!d->attachment)
        throw FbError(QStringLiteral("The database is not connected"));
    // Write access, an error instead of waiting on a lock, and reads of the latest committed
    // version of each row.
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                                        isc_tpb_rec_version};
    Status st(d->lib);
    ITransaction *t = st.guard(
        [&](ThrowStatusWrapper *w) { return d->attachment->get()->startTransaction(w, sizeof tpb, tpb); });
    d->transaction = std::make_unique<Transaction>(d->lib, t);
}

void FbDatabase::commit()
{
    if (!d->transaction)
        return;
    // Cursors are closed first; when the commit throws, the handle stays and can still be rolled
    // back.
    d->closeCursors();
    d->transaction->commit();
    d->transaction.reset();
}

void FbDatabase::rollback() noexcept
{
    if (!d->transaction)
        return;
    try {
        d->closeCursors();
    } catch (...) {
    }
    // On failure Transaction's destructor only releases the handle, which keeps this noexcept.
    d->transaction.reset(); // a transaction dropped without commit is rolled back
}

// ---------------------------------------------------------------------------

QString RewriteNamedParameters(const QString &sql, QStringList *names)
{
    // Copies quoted text and comments unchanged and turns each :name outside them into '?',
    // appending the name in order; "WHERE id=:id AND x=':id' -- :y" becomes "WHERE id=? AND
    // x=':id' -- :y" with names [id].
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    auto isNameStart = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == u'\'' || c == u'"') {
            // Quoted literal or identifier; a doubled quote inside is just two quotes in a row.
            const qsizetype end = sql.indexOf(c, i + 1);
            // An unterminated quote copies the rest of the text.
            const qsizetype stop = end < 0 ? n : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            // A line comment stops before its newline, which is then copied as an ordinary
            // character.
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u':' && i + 1 < n && isNameStart(sql.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql.at(j)))
                ++j;
            // With null names the text is only rewritten.
            if (names)
                names->append(sql.mid(i + 1, j - i - 1));
            out += u'?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

FbTransaction::FbTransaction(FbDatabase &db) : d(std::make_unique<Impl>())
{
    FbDatabase::Impl *dbi = db.impl();
    // The transaction needs a live connection; it gets the same parameters as the shared one but
    // commits and rolls back apart from it.
    if (!dbi->attachment)
        throw FbError(QStringLiteral("The database is not connected"));
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                                        isc_tpb_rec_version};
    Status st(dbi->lib);
    ITransaction *t = st.guard(
        [&](ThrowStatusWrapper *w) { return dbi->attachment->get()->startTransaction(w, sizeof tpb, tpb); });
    d->db = &db;
    d->transaction = std::make_unique<Transaction>(dbi->lib, t);
    // Registered so that disconnect ends it before detaching.
    dbi->ownTransactions.insert(d.get());
}

FbTransaction::~FbTransaction()
{
    // Uncommitted work of this transaction is undone here.
    rollback();
    if (d->db)
        d->db->impl()->ownTransactions.erase(d.get());
}

bool FbTransaction::isActive() const
{
    return d->transaction != nullptr;
}

void FbTransaction::rollback()
{
    d->transaction.reset(); // Transaction rolls back what was not committed
}

FbStatement::FbStatement(FbTransaction &transaction, const QString &sql) : FbStatement(*transaction.impl()->db, sql)
{
    // own is set after the delegating constructor has registered the statement with the database.
    d->own = &transaction;
}

FbStatement::FbStatement(FbDatabase &db, const QString &sql) : d(std::make_unique<Impl>())
{
    d->db = &db;
    d->sql = sql;
    d->positionalSql = ToWin1251(RewriteNamedParameters(sql, &d->names));
    // Each '?' gets a slot, Unset until a setter fills it.
    d->values.resize(d->names.size());
    db.impl()->statements.insert(d.get());
}

FbStatement::~FbStatement()
{
    d->release();
    if (d->db)
        d->db->impl()->statements.erase(d.get());
}

void FbStatement::Impl::prepare()
{
    // Throws before any engine call when the database is gone or detached.
    requireConnected();
    // The shared transaction is started even for a prepared statement, since a commit ends it
    // between runs.
    if (!own)
        db->startTransactionIfNeeded();
    // Prepared once; later runs reuse the handle and both layouts.
    if (statement)
        return;
    FbDatabase::Impl *dbi = db->impl();
    Status st(lib());
    st.guard([&](ThrowStatusWrapper *w) {
        // Prepared in dialect 3, with metadata fetched at prepare time.
        IStatement *s = dbi->attachment->get()->prepare(w, transaction(), positionalSql.size(),
                                                        positionalSql.constData(), 3,
                                                        IStatement::PREPARE_PREFETCH_METADATA);
        statement = std::make_unique<Statement>(lib(), s);
        serverInput.reset(s->getInputMetadata(w));

        // Every column comes back as VARCHAR: the engine converts numbers to text. Dates and
        // times stay native and are written here as ISO text; the engine's own conversion
        // gives "29-FEB-2024 13:45:07.0000".
        RefPtr<IMessageMetadata> serverOutput(s->getOutputMetadata(w));
        const unsigned count = serverOutput->getCount(w);
        RefPtr<IMetadataBuilder> builder(serverOutput->getBuilder(w));
        outputTypes.assign(count, SQL_VARYING);
        for (unsigned i = 0; i < count; ++i) {
            // The low bit only marks a nullable column: it is cleared to compare types and set
            // again with type + 1, so every column has a null flag.
            const unsigned type = serverOutput->getType(w, i) & ~1u;
            if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME) {
                outputTypes[i] = type;
                builder->setType(w, i, type + 1);
                continue;
            }
            // Numbers get a 64-byte VARCHAR; text columns keep their own byte length, at least 1.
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
        // Sized once and reused by every fetch.
        outputBuffer.assign(output->getMessageLength(w), 0);
        outputOffsets.resize(count);
        outputNullOffsets.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            outputOffsets[i] = output->getOffset(w, i);
            outputNullOffsets[i] = output->getNullOffset(w, i);
        }
    });
    // Catches SQL that mixes its own '?' with names: "x=? AND y=:y" has one name but two
    // parameters, and fails here.
    if (serverInput) {
        Status st2(lib());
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
    // No parameters: open and execute then pass no input message.
    if (count == 0)
        return;
    Status &st = runStatus();
    st.guard([&](ThrowStatusWrapper *w) {
        std::vector<InputField> layout(count);
        for (size_t i = 0; i < count; ++i) {
            const Value &v = values[i];
            // Every '?' must be bound before a run.
            if (v.kind == Kind::Unset)
                throw FbError(QStringLiteral("Parameter %1 has no value").arg(names.at(qsizetype(i))));
            layout[i].kind = v.kind;
            if (v.kind == Kind::Text) {
                unsigned room = 0;
                // A text field keeps the room of the previous layout, so it never shrinks between
                // runs; the first time it takes the declared length of a text parameter, otherwise
                // 0.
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
        // Rebuilt on the first run and whenever a kind or a text capacity changes; otherwise the
        // metadata and buffer of the last run are reused.
        if (!input || layout != inputLayout) {
            RefPtr<IMetadataBuilder> builder(serverInput->getBuilder(w));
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
                    // A null keeps the parameter's own type, marked nullable, with its described
                    // subtype and scale.
                    builder->setType(w, i, (serverInput->getType(w, i) & ~1u) + 1);
                    continue;
                }
                builder->setSubType(w, i, 0);
                builder->setScale(w, i, 0);
            }
            input.reset(builder->getMetadata(w));
            inputLayout = layout;
            // Zeroed only on a rebuild; every field is rewritten below on each run.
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
                // VARCHAR is a 2-byte length followed by the bytes; the length is at most the
                // capacity.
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
        // Matches case-insensitively and sets every '?' of that name, so :id used twice is bound
        // by one call; the size test skips most names cheaply.
        if (n.size() == name.size() && (n == name || n.compare(name, Qt::CaseInsensitive) == 0)) {
            values[size_t(i)] = v;
            found = true;
        }
    }
    // A name not in the SQL is an error rather than ignored.
    if (!found)
        throw FbError(QStringLiteral("Parameter %1 not found").arg(name));
}

void FbStatement::setText(const QString &name, const QString &value)
{
    Impl::Value v;
    v.kind = Impl::Kind::Text;
    // Encoded now, so bindInput only copies bytes.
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
    // The date and time are encoded with the connected library's util, so binding needs a
    // connection.
    d->requireConnected();
    const QDate date = value.date();
    const QTime time = value.time();
    // Year 0 and below cannot be encoded and are refused.
    if (!date.isValid() || date.year() < 1 || !time.isValid())
        throw FbError(QStringLiteral("Invalid timestamp for parameter %1").arg(name));
    IUtil *util = d->lib()->util;
    Impl::Value v;
    v.kind = Impl::Kind::Timestamp;
    v.timestamp.timestamp_date = util->encodeDate(unsigned(date.year()), unsigned(date.month()), unsigned(date.day()));
    // Time fractions are ten-thousandths of a second: 123 ms becomes 1230.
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
    // Any earlier cursor is closed before the statement runs again.
    d->cursor.reset();
    d->hasRow = false;
    d->prepare();
    d->bindInput();
    Status &st = d->runStatus();
    // A statement with no parameters passes no input metadata or buffer; rows come back in the
    // output layout built by prepare.
    IResultSet *rs = st.guard([&](ThrowStatusWrapper *w) {
        return d->statement->get()->openCursor(w, d->transaction(), d->values.empty() ? nullptr : d->input.get(),
                                               d->values.empty() ? nullptr : d->inputBuffer.data(), d->output.get(), 0);
    });
    d->cursor = std::make_unique<ResultSet>(d->lib(), rs);
}

bool FbStatement::fetch()
{
    if (!d->cursor)
        throw FbError(QStringLiteral("The query is not open"));
    Status &st = d->runStatus();
    const int rc = st.guard(
        [&](ThrowStatusWrapper *w) { return d->cursor->get()->fetchNext(w, d->outputBuffer.data()); });
    // RESULT_OK means a row was read into outputBuffer; the end of the set clears hasRow.
    d->hasRow = rc == IStatus::RESULT_OK;
    return d->hasRow;
}

int FbStatement::columnCount() const
{
    return int(d->outputOffsets.size());
}

bool FbStatement::isNull(int column) const
{
    // Out of range or no current row both read as NULL, so text() returns an empty string.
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
    // Dates and times are written as YYYY-MM-DD and HH:MM:SS.FFFF, FFFF in ten-thousandths; a
    // timestamp joins them with a space.
    if (type != SQL_VARYING) {
        IUtil *util = d->lib()->util;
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
        // For a DATE or TIME column the other part is empty, so plain concatenation gives the one
        // present.
        return type == SQL_TIMESTAMP ? date + QLatin1Char(' ') + time : date + time;
    }
    // Other columns are VARCHAR: a 2-byte length, then WIN1251 bytes.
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
    // Only the cursor is closed; outputBuffer keeps the row, so its columns can still be read.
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
    Status &st = d->runStatus();
    // A statement with output columns writes its one row into outputBuffer, and hasRow makes it
    // readable.
    const bool hasOutput = !d->outputOffsets.empty();
    st.guard([&](ThrowStatusWrapper *w) {
        d->statement->get()->execute(w, d->transaction(), d->values.empty() ? nullptr : d->input.get(),
                                     d->values.empty() ? nullptr : d->inputBuffer.data(),
                                     hasOutput ? d->output.get() : nullptr,
                                     hasOutput ? d->outputBuffer.data() : nullptr);
    });
    d->hasRow = hasOutput;
}

QString FbSystemClientLibrary(const QString &soname)
{
    // The loader searches by soname; the full path of the file it chose is read back through
    // dladdr of the entry point, so load() opens that same file.
    void *handle = dlopen(QFile::encodeName(soname).constData(), RTLD_NOW | RTLD_LOCAL);
    // Empty when nothing loads under this name.
    if (!handle)
        return QString();
    QString path;
    Dl_info info{};
    void *symbol = dlsym(handle, "fb_get_master_interface");
    // A library without the entry point also yields empty.
    if (symbol && dladdr(symbol, &info) && info.dli_fname)
        path = QFile::decodeName(info.dli_fname);
    // Kept loaded: the client library does not support being unloaded, and the layer opens
    // this same file again by its full name.
    return path;
}
