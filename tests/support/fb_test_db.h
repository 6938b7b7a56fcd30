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
//
// With Options::onServer the database lives on the test server named by the environment
// (test.sh starts one on loopback when it runs as root):
//   MOVREL_TEST_FB_SERVER  host/port, e.g. localhost/3050
//   MOVREL_TEST_FB_PASS    the SYSDBA password of that server
//   MOVREL_TEST_FB_DIR     a folder the server's user firebird can write (tools/fb_server.sh's
//                          WORKDIR); the server can then also be stopped and started again
// It is created and dropped through the server; attach it with attachName() and password().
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
        bool onServer = false;     // through the test server instead of embedded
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
    QString path() const { return m_folder + QStringLiteral("/CBASE.FDB"); } // the file
    bool onServer() const { return !m_server.isEmpty(); }
    // What FbDatabase::connect attaches: the file, or "host/port:file" on the server.
    QString attachName() const;
    // The DB_path setting of a workstation using this database: the folder, or "host/port:folder".
    QString dbPathSetting() const;
    QString user() const { return QStringLiteral("SYSDBA"); }
    QString password() const { return m_password; }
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

    // The test server: why it cannot be used ("" when it can), its address and password.
    static QString serverUnavailableReason();
    static QString serverAddress();
    static QString serverPassword();
    // Why the server cannot be stopped and started again by a test ("" when it can).
    static QString serverRestartUnavailableReason();
    // Stop and start the test server through tools/fb_server.sh (as root); false on failure,
    // with the script's output in *log.
    static bool stopServer(QString *log = nullptr);
    static bool startServer(QString *log = nullptr);

private:
    void create(const Options &options, const QString &folder);
    bool runIsql(const QString &script, QString *output) const;

    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_folder;
    bool m_valid = false;
    bool m_keep = false;
    bool m_created = false;
    QString m_error;
    QString m_server;                                  // host/port, or "" for embedded
    QString m_password = QStringLiteral("masterkey"); // not checked by the embedded engine
};

// Tests that run against both engines: a global data table with the column "server"
// (rows "embedded" and "server"), filled in initTestCase_data().
void AddFbEngineRows();
// The options of the current global row (Options::onServer for the "server" row).
FbTestDb::Options FbEngineOptions();
// Why the current global row cannot run ("" when it can): for QSKIP in init().
QString FbEngineSkipReason();

class FbDatabase;
// Ends attachment `id` as an administrator would (through `admin`, another attachment to the
// same database) and waits up to 10 s until the engine no longer lists it. True when it is
// gone; an engine error goes to `error`.
bool EndAttachmentAndWait(FbDatabase &admin, qint64 id, QString *error);
