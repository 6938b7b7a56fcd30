#pragma once
// A temporary embedded Firebird database with the access-control schema (fb_dvs, fb_evn,
// fb_key_h and their indexes, WIN1251), created with isql-fb and dropped with the guard.
//
//   FbTestDb db;                                   // <temp>/CBASE.FDB, forced writes off
//   QVERIFY2(db.isValid(), qPrintable(db.errorString()));
//   db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01', NULL)");
//   auto rows = db.query("SELECT id, ip FROM fb_dvs");   // every value as text, NULL as ""
//
// Embedded mode lets one process at a time open a database file, but any number of
// attachments inside that process: exec()/query() attach through the program's own layer,
// so they work while the code under test holds the database open.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class FbTestDb {
public:
    struct Options {
        bool forcedWrites = false; // on for benchmarks, off for speed in tests
        bool withSchema = true;    // false: an empty database (no tables)
        bool withIndexes = true;   // false: the tables without their indexes
    };

    // Creates `<folder>/CBASE.FDB`; with no folder, in a temporary folder of its own.
    // The folder is created when missing.
    FbTestDb();
    explicit FbTestDb(const Options &options, const QString &folder = QString());
    explicit FbTestDb(const QString &folder);
    ~FbTestDb(); // removes the database file (and the temporary folder)
    FbTestDb(const FbTestDb &) = delete;
    FbTestDb &operator=(const FbTestDb &) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    QString folder() const { return m_folder; } // without a trailing '/'
    QString path() const { return m_folder + QStringLiteral("/CBASE.FDB"); }
    // The client library file the system provides (libfbclient.so.2), for FbDatabase::connect.
    static QString clientLibrary();

    // One statement (DDL or DML) in a transaction of its own, committed. Throws FbError.
    void exec(const QString &sql) const;
    // Several statements, each one separated by ";" at a line end.
    void execScript(const QString &script) const;
    // Rows of a query, each value as text (NULL as the empty text). Throws FbError.
    QList<QStringList> query(const QString &sql) const;
    // A single value: the first column of the first row, or the empty text.
    QString value(const QString &sql) const;

    // The schema of the access-control database as SQL statements.
    static QStringList schemaStatements(bool withIndexes = true);

    // Keeps the file after the guard ends (for looking at it after a failed test).
    void keep() { m_keep = true; }

private:
    void create(const Options &options, const QString &folder);

    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_folder;
    bool m_valid = false;
    bool m_keep = false;
    QString m_error;
};
