#pragma once
// The connection to the database: the client library is loaded at run time from exactly the
// file that start-up chose. One connection and one shared transaction serve the whole
// program; statements are prepared once and run many times (db/statement.h).
#include "db/fb_error.h"

#include <QString>
#include <memory>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

class FbClientLibrary;
class FbStatement;
class FbTransaction;

// True when `databaseName` names a file the engine opens inside the program (an absolute path,
// or a relative one with no colon); false for a server's ("host:/path", "host/port:path",
// "inet://...", and on Windows "\\server\path").
bool IsLocalDatabaseName(const QString &databaseName);
// True for a name the remote provider reaches through a named pipe (Windows: \\server\path);
// the platform has none elsewhere.
bool IsServerPipeName(const QString &databaseName);

// The connection (user, password, lc_ctype=WIN1251, dialect 3) and its one shared
// transaction (write, nowait, read_committed, rec_version), started on demand.
class FbDatabase {
public:
    FbDatabase();
    ~FbDatabase();
    Q_DISABLE_COPY(FbDatabase)

    // Loads the client library file (throws FbError when it cannot be loaded), attaches. A
    // local database is attached by the embedded engine alone and a server's by the remote
    // provider alone: a local attach that fails never falls through to a network port.
    void connect(const QString &clientLibraryPath, const QString &databaseName, const QString &user,
                 const QString &password);
    bool isConnected() const;
    // Commits what is pending and detaches.
    void disconnect();
    // The client library file of the current connection ("" when not connected).
    QString clientLibraryPath() const;

    // The shared transaction.
    bool inTransaction() const;
    void startTransactionIfNeeded();
    void commit(); // full commit; the next statement starts a new transaction
    // Ends the shared transaction undoing what it holds; the next statement starts a new one.
    // Does not throw: a rollback that fails (a lost connection) only releases the handle.
    void rollback() noexcept;

private:
    // The statements and transactions of this connection reach its handles, and are told
    // when it ends.
    friend class FbStatement;
    friend class FbTransaction;
    FbClientLibrary *library() const;
    Firebird::IAttachment *attachment() const;         // null when not connected
    Firebird::ITransaction *sharedTransaction() const; // null when none is active
    void enrol(FbStatement *statement);
    void leave(FbStatement *statement);
    void enrol(FbTransaction *transaction);
    void leave(FbTransaction *transaction);
    // Runs an engine call of this connection. When the engine says the connection is gone,
    // every handle of it is ended at once and the connection counts as not connected, so
    // that nothing (a commit, a claim, a detach at the end) goes to the engine for it again.
    template <class F>
    auto watch(F &&call) -> decltype(call())
    {
        try {
            return call();
        } catch (const FbError &e) {
            if (e.connectionLost())
                endLostConnection();
            throw;
        }
    }
    void endLostConnection() noexcept;

    struct Impl;
    std::unique_ptr<Impl> d;
};
