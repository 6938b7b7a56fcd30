#pragma once
// Thin layer over Firebird's object-oriented API. The client library is loaded at run
// time from exactly the file that start-up chose. One connection and one shared
// transaction serve the whole program; statements are prepared once and run many times.
//
// INTERFACE CONTRACT (implemented in db/fb_client.cpp). Other parts of the program code
// against these declarations only.
#include "base/movrel_error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// A database error: the client library's formatted text, and its status codes kept so
// that callers can classify by code (e.g. lock conflict 335544345), never by text.
class FbError : public MovrelError {
public:
    FbError(const QString &text, std::vector<long> codes = {})
        : MovrelError(text, EngineDetail(text, codes)), m_codes(std::move(codes))
    {
    }
    // "Firebird: <the engine's text> [<codes>]", what the box's details and stderr show.
    static QString EngineDetail(const QString &text, const std::vector<long> &codes);
    const std::vector<long> &codes() const { return m_codes; }
    bool hasCode(long code) const;

private:
    std::vector<long> m_codes;
};

class FbClientLibrary; // the loaded libfbclient and its master interface
class FbStatement;
class FbTransaction;

// The connection (user, password, lc_ctype=WIN1251, dialect 3) and its one shared
// transaction (write, nowait, read_committed, rec_version), started on demand.
class FbDatabase {
public:
    FbDatabase();
    ~FbDatabase();
    FbDatabase(const FbDatabase &) = delete;
    FbDatabase &operator=(const FbDatabase &) = delete;

    // Loads the client library file (throws FbError when it cannot be loaded), attaches.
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

    struct Impl;
    Impl *impl() const { return d.get(); }

private:
    std::unique_ptr<Impl> d;
};

// A transaction of its own on the connection, beside the shared one (write, nowait,
// read_committed, rec_version), for what must outlast the shared transaction's commits,
// such as a row lock. Rolled back when it ends; a disconnect rolls it back first.
class FbTransaction {
public:
    explicit FbTransaction(FbDatabase &db); // throws FbError when not connected
    ~FbTransaction();
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;
    bool isActive() const;
    void rollback(); // errors (a lost connection) only release it

    struct Impl;
    Impl *impl() const { return d.get(); }

private:
    std::unique_ptr<Impl> d;
};

// One SQL statement with named parameters (":name"), prepared on first use and kept.
// Parameters are bound by name (case-insensitive) before a run and keep their values for
// the next one; a parameter never bound is an error. Every run uses the shared transaction
// and starts it when it is not active. A statement left behind by a disconnect is released
// with it and prepared again on its next run.
class FbStatement {
public:
    FbStatement(FbDatabase &db, const QString &sql);
    // A statement that runs in `transaction` instead of the shared one.
    FbStatement(FbTransaction &transaction, const QString &sql);
    ~FbStatement();
    FbStatement(const FbStatement &) = delete;
    FbStatement &operator=(const FbStatement &) = delete;

    void setText(const QString &name, const QString &value); // sent as WIN1251
    void setInt32(const QString &name, int32_t value);
    void setInt64(const QString &name, int64_t value);
    void setTimestamp(const QString &name, const QDateTime &value); // local time, to 1/10000 s
    void setNull(const QString &name);

    // Runs a query and opens its cursor; fetch() moves to the next row (false at the end).
    void open();
    bool fetch();
    // Column values of the current row, by 0-based index. Every column is read as text.
    // NULL reads as the empty text.
    QString text(int column) const;
    bool isNull(int column) const;
    int columnCount() const;
    void close(); // closes the cursor; the transaction stays active

    // Runs the query and tells whether it gives at least one row; the first row stays
    // readable through text()/isNull() and the cursor is closed.
    bool firstRow();

    // Runs a statement that returns no rows (INSERT, UPDATE ...).
    void execute();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// The file of the client library that the system's loader finds by `soname` (Debian
// installs libfbclient.so.2 system-wide), or the empty text.
QString FbSystemClientLibrary(const QString &soname = QStringLiteral("libfbclient.so.2"));

// ":name" parameters to positional '?', outside quoted literals and comments.
// `names` receives the parameter name of each '?' in order (a name may repeat).
QString RewriteNamedParameters(const QString &sql, QStringList *names);
