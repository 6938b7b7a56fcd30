#pragma once
// One SQL statement of the program, prepared once and run many times.
#include "db/fb_error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class FbDatabase;
class FbTransaction;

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

private:
    // The connection releases its statements before it detaches, and tells them when it ends.
    friend class FbDatabase;
    void releaseHandles();
    void forgetDatabase();

    struct Impl;
    std::unique_ptr<Impl> d;
};
