#include "db/database.h"

#include "db/client_library.h"
#include "db/handle.h"
#include "db/socket_keepalive.h"
#include "db/statement.h"
#include "db/status.h"
#include "db/stop_signals.h"
#include "db/transaction.h"
#include "db/win1251.h"

#include <QDir>
#include <QFile>
#include <set>

using namespace Firebird;

struct FbDatabase::Impl {
    FbClientLibrary *lib = nullptr;
    std::unique_ptr<FbAttachmentHandle> attachment;
    std::unique_ptr<FbTransactionHandle> transaction;
    std::set<FbStatement *> statements;        // live statements, released before a detach
    std::set<FbTransaction *> ownTransactions; // rolled back before a detach

    void closeCursors()
    {
        for (FbStatement *s : statements)
            s->close();
    }
};

FbDatabase::FbDatabase() : d(std::make_unique<Impl>()) {}

FbDatabase::~FbDatabase()
{
    try {
        disconnect();
    } catch (...) {
        // Handles are released by their owners whatever the outcome.
    }
    for (FbStatement *s : d->statements)
        s->forgetDatabase();
    for (FbTransaction *t : d->ownTransactions)
        t->forgetDatabase();
}

namespace {
constexpr int kConnectTimeoutSeconds = 15;
constexpr int kDummyPacketSeconds = 30;

const unsigned char kTransactionParameters[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait,
                                                isc_tpb_read_committed, isc_tpb_rec_version};
} // namespace

bool IsLocalDatabaseName(const QString &databaseName)
{
    if (IsServerPipeName(databaseName))
        return false;
    // A colon after the first character of an absolute path is part of a file name.
    return QDir::isAbsolutePath(databaseName) || !databaseName.contains(QLatin1Char(':'));
}

void FbDatabase::connect(const QString &clientLibraryPath, const QString &databaseName, const QString &user,
                         const QString &password)
{
    disconnect();
    const KeepStopSignals keepSignals;
    FbClientLibrary *lib = FbClientLibrary::load(clientLibraryPath);
    FbStatus st(lib);
    IAttachment *attachment = st.guard([&](ThrowStatusWrapper *w) {
        std::unique_ptr<IXpbBuilder, void (*)(IXpbBuilder *)> dpb(
            lib->util()->getXpbBuilder(w, IXpbBuilder::DPB, nullptr, 0), [](IXpbBuilder *b) { b->dispose(); });
        dpb->insertString(w, isc_dpb_user_name, ToWin1251(user).constData());
        dpb->insertString(w, isc_dpb_password, ToWin1251(password).constData());
        dpb->insertString(w, isc_dpb_lc_ctype, "WIN1251");
        dpb->insertInt(w, isc_dpb_sql_dialect, 3);
        // A server that does not answer ends the attempt instead of holding start-up.
        dpb->insertInt(w, isc_dpb_connect_timeout, kConnectTimeoutSeconds);
        // The server probes a silent workstation this often and ends the attachment of one
        // that is gone (its claim on a controller with it).
        dpb->insertInt(w, isc_dpb_dummy_packet_interval, kDummyPacketSeconds);
        // The client's default providers end with the loopback one, which retries a failed
        // local attach on 127.0.0.1:3050 and hands whoever listens there the path, the user
        // and the authentication exchange.
        dpb->insertString(w, isc_dpb_config,
                          IsLocalDatabaseName(databaseName) ? "Providers = Engine12" : "Providers = Remote");
        FbRef<IProvider> provider(lib->master()->getDispatcher());
        const std::set<SocketId> socketsBefore = TcpSocketsOfProcess();
        IAttachment *attached = provider->attachDatabase(w, QFile::encodeName(databaseName).constData(),
                                                         dpb->getBufferLength(w), dpb->getBuffer(w));
        // A server's network going silent then ends a request within about a minute, with
        // the engine's network error, instead of the kernel's two hours.
        KeepAliveNewTcpSockets(socketsBefore);
        return attached;
    });
    d->lib = lib;
    d->attachment = std::make_unique<FbAttachmentHandle>(lib, attachment);
}

bool FbDatabase::isConnected() const
{
    return d->attachment != nullptr;
}

QString FbDatabase::clientLibraryPath() const
{
    return d->attachment && d->lib ? d->lib->path() : QString();
}

void FbDatabase::disconnect()
{
    if (!d->attachment)
        return;
    for (FbStatement *s : d->statements)
        s->releaseHandles();
    for (FbTransaction *t : d->ownTransactions)
        t->rollback();
    // Whatever was written and not yet committed is kept.
    try {
        if (d->transaction)
            commit();
    } catch (...) {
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
    FbStatus st(d->lib);
    ITransaction *t = watch([&] {
        return st.guard([&](ThrowStatusWrapper *w) {
            return d->attachment->get()->startTransaction(w, sizeof kTransactionParameters, kTransactionParameters);
        });
    });
    d->transaction = std::make_unique<FbTransactionHandle>(d->lib, t);
}

void FbDatabase::commit()
{
    if (!d->transaction)
        return;
    d->closeCursors();
    FbStatus st(d->lib);
    watch([&] { st.guard([&](ThrowStatusWrapper *w) { d->transaction->get()->commit(w); }); });
    d->transaction->forget(); // a committed transaction is released by the client library
    d->transaction.reset();
}

void FbDatabase::rollback() noexcept
{
    if (!d->transaction)
        return;
    d->closeCursors();
    d->transaction.reset(); // a transaction dropped without commit is rolled back
}

// A server that has ended the attachment answers no more calls on it: a rollback or detach
// sent there waits without end (measured). The client's own side of the link is closed
// first (fb_cancel_abort closes it without a word to the server), so that each handle's
// closing call fails at once and the handle is released. Dropping the handles without any
// call instead leaves the client library's clean-up at exit walking attachments it cannot
// close (measured: a crash in fb_shutdown).
void FbDatabase::endLostConnection() noexcept
{
    if (d->attachment) {
        IStatus *s = d->lib->master()->getStatus();
        CheckStatusWrapper st(s);
        d->attachment->get()->cancelOperation(&st, fb_cancel_abort);
        s->dispose();
    }
    for (FbStatement *s : d->statements)
        s->releaseHandles();
    for (FbTransaction *t : d->ownTransactions)
        t->rollback();
    d->transaction.reset();
    d->attachment.reset();
}

FbClientLibrary *FbDatabase::library() const
{
    return d->lib;
}

IAttachment *FbDatabase::attachment() const
{
    return d->attachment ? d->attachment->get() : nullptr;
}

ITransaction *FbDatabase::sharedTransaction() const
{
    return d->transaction ? d->transaction->get() : nullptr;
}

void FbDatabase::enrol(FbStatement *statement)
{
    d->statements.insert(statement);
}

void FbDatabase::leave(FbStatement *statement)
{
    d->statements.erase(statement);
}

void FbDatabase::enrol(FbTransaction *transaction)
{
    d->ownTransactions.insert(transaction);
}

void FbDatabase::leave(FbTransaction *transaction)
{
    d->ownTransactions.erase(transaction);
}
