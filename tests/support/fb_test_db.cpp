/*
 * Creates a throwaway Firebird database for a test, either as an embedded file or on a test server
 * named by environment variables, and removes it when the object is destroyed. create checks the
 * prerequisites, makes the folder, and on a server lets the server's user into it. It then runs
 * isql-fb with CREATE DATABASE and an optional schema, and, unless forced writes are wanted, runs
 * gfix. m_valid is set only after every step succeeds; otherwise m_error holds the first failure.
 * exec, execScript and query each open a fresh FbDatabase connection. The free functions let one
 * test run on both engines.
 */
#include "fb_test_db.h"

#include "db/database.h"
#include "db/statement.h"
#include "db/client_library.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

QString quoted(QString text)
{
    // Doubles each quote for an SQL string literal: it's becomes 'it''s'.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

QString serverScript()
{
    return QStringLiteral(MOVREL_SOURCE_DIR "/tools/fb_server.sh");
}

bool runServerScript(const QString &action, QString *log)
{
    // The channels are merged so the log shows the script's messages and errors in the order they
    // were written.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(serverScript(), {action, qEnvironmentVariable("MOVREL_TEST_FB_DIR")});
    // Success needs the script to finish within 60 s with a normal exit code of 0. The log is
    // filled even when it fails.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (log)
        *log = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

QString FbTestDb::serverAddress()
{
    return qEnvironmentVariable("MOVREL_TEST_FB_SERVER");
}

QString FbTestDb::serverPassword()
{
    return qEnvironmentVariable("MOVREL_TEST_FB_PASS");
}

QString FbTestDb::serverUnavailableReason()
{
    // An empty result means the server is usable. The address is checked before the password.
    if (serverAddress().isEmpty())
        return QStringLiteral("no Firebird test server: MOVREL_TEST_FB_SERVER is not set "
                              "(./test.sh starts one on loopback when run as root)");
    if (serverPassword().isEmpty())
        return QStringLiteral("MOVREL_TEST_FB_PASS (the test server's SYSDBA password) is not set");
    return QString();
}

QString FbTestDb::serverRestartUnavailableReason()
{
    const QString reason = serverUnavailableReason();
    if (!reason.isEmpty())
        return reason;
    // Restarting also needs the folder fb_server.sh was given, no "reused" marker in that folder,
    // and root.
    const QString dir = qEnvironmentVariable("MOVREL_TEST_FB_DIR");
    if (dir.isEmpty())
        return QStringLiteral("MOVREL_TEST_FB_DIR is not set: the test server was not started by tools/fb_server.sh");
    if (QFile::exists(dir + QStringLiteral("/reused")))
        return QStringLiteral("the test server was already running before the tests and is not theirs to stop");
    if (geteuid() != 0)
        return QStringLiteral("stopping and starting the test server needs root");
    return QString();
}

bool FbTestDb::stopServer(QString *log)
{
    return runServerScript(QStringLiteral("stop"), log);
}

bool FbTestDb::startServer(QString *log)
{
    return runServerScript(QStringLiteral("start"), log);
}

QString FbTestDb::attachName() const
{
    // On a server the name is "server:path", the form Firebird uses for a remote database.
    // Embedded, it is the plain path.
    return onServer() ? m_server + QLatin1Char(':') + path() : path();
}

QString FbTestDb::dbPathSetting() const
{
    return onServer() ? m_server + QLatin1Char(':') + m_folder : m_folder;
}

bool FbTestDb::runIsql(const QString &script, QString *output) const
{
    // `output` must not be null: every path writes to it.
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        *output = QStringLiteral("isql-fb not found (package firebird3.0-utils)");
        return false;
    }
    // The password travels on isql's input, never on its command line.
    QProcess p;
    // -bail makes isql stop at the first failing statement, so the exit code reflects any error in
    // the script.
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-bail")});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAllStandardError()) + QLatin1Char(' ')
        + QString::fromLocal8Bit(p.readAllStandardOutput());
    return ok;
}

FbTestDb::FbTestDb()
{
    create(Options(), QString());
}

FbTestDb::FbTestDb(const Options &options, const QString &folder)
{
    create(options, folder);
}

FbTestDb::FbTestDb(const QString &folder)
{
    create(Options(), folder);
}

FbTestDb::~FbTestDb()
{
    // Nothing is removed when the object is kept or when creation failed before a folder was
    // chosen.
    if (m_keep || m_folder.isEmpty())
        return;
    if (onServer() && m_created) {
        // The file belongs to the server's user: the server drops it.
        QString out;
        // The isql output is ignored: the destructor cannot report a failed drop.
        runIsql(QStringLiteral("CONNECT %1 USER 'SYSDBA' PASSWORD %2;\nDROP DATABASE;\n")
                    .arg(quoted(attachName()), quoted(m_password)),
                &out);
    }
    // Embedded, deleting the file is the only cleanup. A temporary folder is also removed when
    // m_tempDir is destroyed.
    QFile::remove(path());
}

QString FbTestDb::clientLibrary()
{
    // The library is looked up once and the result reused for the rest of the process.
    static const QString path = FbSystemClientLibrary();
    return path;
}

QStringList FbTestDb::schemaStatements(bool withIndexes)
{
    // Three tables, plus three indexes when asked for.
    QStringList s = {
        QStringLiteral("CREATE TABLE fb_dvs (id VARCHAR(12) NOT NULL PRIMARY KEY, ip VARCHAR(8))"),
        QStringLiteral("CREATE TABLE fb_evn (dt TIMESTAMP, dvs VARCHAR(12), evn INTEGER, evnh INTEGER, "
                       "uid VARCHAR(12), idh BIGINT, usr BIGINT, ekey BIGINT, ekeyh VARCHAR(16))"),
        QStringLiteral("CREATE TABLE fb_key_h (id BIGINT, uid VARCHAR(9), att TIMESTAMP, usr VARCHAR(20))"),
    };
    if (withIndexes) {
        s << QStringLiteral("CREATE INDEX fb_evn_dt_dvs ON fb_evn (dt, dvs)")
          << QStringLiteral("CREATE INDEX fb_key_h_id_att ON fb_key_h (id, att)")
          << QStringLiteral("CREATE INDEX fb_key_h_uid_att ON fb_key_h (uid, att)");
    }
    return s;
}

void FbTestDb::create(const Options &options, const QString &folder)
{
    // Each check that fails sets m_error and returns, which leaves m_valid false.
    if (options.onServer) {
        m_error = serverUnavailableReason();
        if (!m_error.isEmpty())
            return;
        m_server = serverAddress();
        m_password = serverPassword();
    }
    if (folder.isEmpty()) {
        // On the server, the folder must be one its user can write.
        const QString base = options.onServer && !qEnvironmentVariableIsEmpty("MOVREL_TEST_FB_DIR")
            ? qEnvironmentVariable("MOVREL_TEST_FB_DIR")
            : QDir::tempPath();
        m_tempDir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/movrel-XXXXXX"));
        if (!m_tempDir->isValid()) {
            m_error = QStringLiteral("cannot create a temporary folder");
            return;
        }
        m_folder = m_tempDir->path();
    } else {
        // A folder given by the caller is created if missing. Unlike a temporary folder, it is not
        // owned by this object and is not removed.
        m_folder = QDir::cleanPath(folder);
        if (!QDir().mkpath(m_folder)) {
            m_error = QStringLiteral("cannot create %1").arg(m_folder);
            return;
        }
    }
    if (options.onServer) {
        // As root the folder is handed to the firebird user. Otherwise, or if that fails, it is
        // opened to everyone so the server can create its file there.
        const passwd *fb = getpwnam("firebird");
        bool reachable = false;
        if (fb && geteuid() == 0)
            reachable = chown(QFile::encodeName(m_folder).constData(), fb->pw_uid, fb->pw_gid) == 0;
        if (!reachable)
            reachable = QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::WriteOther | QFileDevice::ExeOther
                                                  | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                  | QFileDevice::ExeGroup);
        if (!reachable) {
            m_error = QStringLiteral("cannot give the server's user access to %1").arg(m_folder);
            return;
        }
    }
    if (clientLibrary().isEmpty()) {
        m_error = QStringLiteral("libfbclient.so.2 not found (package libfbclient2)");
        return;
    }
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
    if (isql.isEmpty() || gfix.isEmpty()) {
        m_error = QStringLiteral("isql-fb or gfix not found (package firebird3.0-utils)");
        return;
    }
    // The password goes into the script through quoted(), so a quote in it cannot end the literal.
    QString script = QStringLiteral("SET SQL DIALECT 3;\nCREATE DATABASE %1 USER 'SYSDBA' PASSWORD %2 "
                                    "PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n")
                         .arg(quoted(attachName()), quoted(m_password));
    if (options.withSchema) {
        for (const QString &statement : schemaStatements(options.withIndexes))
            script += statement + QStringLiteral(";\n");
        script += QStringLiteral("COMMIT;\n");
    }
    QString out;
    // Success needs both a zero isql exit and the database file actually present at path().
    if (!runIsql(script, &out) || !QFile::exists(path())) {
        m_error = QStringLiteral("isql-fb failed: %1").arg(out);
        return;
    }
    m_created = true; // from here on the guard drops it
    // gfix -write async turns forced writes off. On a server, gfix receives the credentials
    // through ISC_USER and ISC_PASSWORD in its environment, not as arguments. Because m_created is
    // already set, a gfix failure still leads the destructor to drop the database.
    if (!options.forcedWrites) {
        QProcess g;
        if (onServer()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ISC_USER"), user());
            env.insert(QStringLiteral("ISC_PASSWORD"), m_password);
            g.setProcessEnvironment(env);
        }
        g.start(gfix, {QStringLiteral("-write"), QStringLiteral("async"), attachName()});
        if (!g.waitForFinished(60000) || g.exitCode() != 0) {
            m_error = QStringLiteral("gfix failed: %1").arg(QString::fromLocal8Bit(g.readAllStandardError()));
            return;
        }
    }
    m_valid = true;
}

void FbTestDb::exec(const QString &sql) const
{
    FbDatabase db;
    db.connect(clientLibrary(), attachName(), user(), m_password);
    {
        // The statement is destroyed in this inner scope before the commit.
        FbStatement st(db, sql);
        st.execute();
    }
    db.commit();
}

void FbTestDb::execScript(const QString &script) const
{
    FbDatabase db;
    db.connect(clientLibrary(), attachName(), user(), m_password);
    // Splits at a semicolon that is followed only by whitespace up to a newline or the end:
    // "A;\nB;" gives "A" and "B". A semicolon inside a line, such as in 'a;b', stays.
    const QStringList parts = script.split(QRegularExpression(QStringLiteral(";\\s*(\\n|$)")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.trimmed().isEmpty())
            continue;
        FbStatement st(db, part);
        st.execute();
    }
    db.commit();
}

QList<QStringList> FbTestDb::query(const QString &sql) const
{
    FbDatabase db;
    db.connect(clientLibrary(), attachName(), user(), m_password);
    QList<QStringList> rows;
    // All rows are fetched into memory, with each column converted to text.
    FbStatement st(db, sql);
    st.open();
    while (st.fetch()) {
        QStringList row;
        for (int c = 0; c < st.columnCount(); ++c)
            row << st.text(c);
        rows << row;
    }
    st.close();
    return rows;
}

QString FbTestDb::value(const QString &sql) const
{
    const QList<QStringList> rows = query(sql);
    // With no rows, or a row with no columns, this returns a null QString.
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

void AddFbEngineRows()
{
    // Adds global data rows "embedded" and "server". FbEngineOptions and FbEngineSkipReason read
    // this global "server" column, so they work only in tests that use these rows as global data.
    QTest::addColumn<bool>("server");
    QTest::newRow("embedded") << false;
    QTest::newRow("server") << true;
}

FbTestDb::Options FbEngineOptions()
{
    QFETCH_GLOBAL(bool, server);
    FbTestDb::Options options;
    options.onServer = server;
    return options;
}

QString FbEngineSkipReason()
{
    QFETCH_GLOBAL(bool, server);
    // The embedded engine is never skipped for a missing server.
    return server ? FbTestDb::serverUnavailableReason() : QString();
}

bool EndAttachmentAndWait(FbDatabase &admin, qint64 id, QString *error)
{
    try {
        // Deleting an attachment's row from MON$ATTACHMENTS asks the server to end that
        // attachment. The loop below waits until it is no longer listed.
        FbStatement kill(admin, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id"));
        kill.setInt64(QStringLiteral("id"), id);
        kill.execute();
        admin.commit();
        // Each transaction sees a fresh snapshot of the monitoring tables.
        FbStatement listed(admin, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id"));
        listed.setInt64(QStringLiteral("id"), id);
        QElapsedTimer waited;
        waited.start();
        // Polls every 5 ms for up to 10 s. A timeout returns false and leaves `error` unchanged;
        // an exception returns false and sets it.
        while (waited.elapsed() < 10000) {
            listed.firstRow();
            const bool gone = listed.text(0) == QLatin1String("0");
            admin.commit();
            if (gone)
                return true;
            QThread::msleep(5);
        }
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return false;
}
