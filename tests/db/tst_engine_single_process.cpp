// The embedded engine opens a database file for one process alone (ServerMode Super): with
// a private lock folder per user, that is what keeps two programs from writing one file
// without knowing of each other. A second process is refused cleanly, whatever its lock
// folder; the first goes on and the rows stay intact. Another server mode is refused
// before the first attachment.
//
// The second process is this test program started again with a probe argument: it sets
// up its lock folder and attaches exactly as the program does.
#include "db/client_library.h"
#include "db/database.h"
#include "db/statement.h"
#include "site/engine_lock_folder.h"
#include "site/engine_server_mode.h"
#include "support/fb_test_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

const char *kProbeMode = "--probe-engine-mode";
const char *kProbeAttach = "--probe-attach";

void Print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The second process: what the program does before and at its attachment, then one row.
int ProbeAttach(const QString &database)
{
    const EngineLockFolder lock = UsePrivateEngineLockFolder();
    Print(QStringLiteral("lock ") + lock.folder);
    if (!lock.usable()) {
        Print(QStringLiteral("error ") + lock.stopText);
        return 2;
    }
    const EngineModeCheck mode = CheckEmbeddedEngineMode(*FbClientLibrary::load(FbTestDb::clientLibrary()));
    if (!mode.usable()) {
        Print(QStringLiteral("error ") + mode.stopText);
        return 2;
    }
    try {
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), database, QStringLiteral("SYSDBA"), QStringLiteral("x"));
        FbStatement insert(db, QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES (:id, NULL)"));
        insert.setText(QStringLiteral("id"), QStringLiteral("PROBE0000001"));
        insert.execute();
        db.commit();
        FbStatement count(db, QStringLiteral("SELECT COUNT(*) FROM fb_dvs"));
        count.firstRow();
        Print(QStringLiteral("rows ") + count.text(0));
        db.disconnect();
    } catch (const std::exception &e) {
        Print(QStringLiteral("error ") + QString::fromUtf8(e.what()).simplified());
        return 3;
    }
    return 0;
}

int ProbeMode()
{
    const EngineModeCheck mode = CheckEmbeddedEngineMode(*FbClientLibrary::load(FbTestDb::clientLibrary()));
    Print(QStringLiteral("mode ") + mode.serverMode);
    Print(QStringLiteral("stop ") + mode.stopText);
    Print(QStringLiteral("detail ") + mode.detail);
    return 0;
}

struct Probe {
    int exitCode = -1;
    QStringList lines;
    QString value(const QString &key) const
    {
        for (const QString &l : lines)
            if (l.startsWith(key + QLatin1Char(' ')))
                return l.mid(key.size() + 1);
        return QStringLiteral("<no %1 line>").arg(key);
    }
    QString explain() const { return QStringLiteral("exit %1:\n").arg(exitCode) + lines.join(QLatin1Char('\n')); }
};

Probe RunProbe(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    Probe r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.lines << QStringLiteral("the probe did not end within 60 s");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

QStringList Ids(FbDatabase &db)
{
    QStringList ids;
    FbStatement s(db, QStringLiteral("SELECT id FROM fb_dvs ORDER BY id"));
    s.open();
    while (s.fetch())
        ids << s.text(0);
    s.close();
    return ids;
}

void Insert(FbDatabase &db, int from, int to, QStringList *expected)
{
    FbStatement insert(db, QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES (:id, :ip)"));
    for (int i = from; i < to; ++i) {
        const QString id = QStringLiteral("00112233%1").arg(i, 4, 16, QLatin1Char('0')).toUpper();
        insert.setText(QStringLiteral("id"), id);
        insert.setText(QStringLiteral("ip"), QStringLiteral("7F%1").arg(i, 6, 16, QLatin1Char('0')).toUpper());
        insert.execute();
        db.commit();
        expected->append(id);
    }
}

} // namespace

class TestEngineSingleProcess : public QObject {
    Q_OBJECT
    QTemporaryDir m_runtime, m_otherRuntime, m_home;
    QString m_lockFolder;

    QProcessEnvironment probeEnvironment(const QString &runtime) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), m_home.path());
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid() && m_otherRuntime.isValid() && m_home.isValid());
        // This process is the first program: its engine starts only after this.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        qputenv("HOME", QFile::encodeName(m_home.path()));
        const EngineLockFolder lock = UsePrivateEngineLockFolder();
        QVERIFY2(lock.usable(), qPrintable(lock.detail));
        m_lockFolder = lock.folder;
        QCOMPARE(qEnvironmentVariable("FIREBIRD_LOCK"), m_runtime.path() + QStringLiteral("/movrel/firebird"));
        if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
            QSKIP("isql-fb (firebird3.0-utils) is needed to create the test database");
    }

    // Two programs, one database file: the second is refused with the engine's own words,
    // with its lock folder of its own or with the same one; the first keeps writing; every
    // row is there afterwards and the file passes the engine's full validation.
    void secondProcessIsRefused_data()
    {
        QTest::addColumn<bool>("sameLockFolder");
        QTest::newRow("lock folders of their own (two users)") << false;
        QTest::newRow("the same lock folder (one user, two copies)") << true;
    }
    void secondProcessIsRefused()
    {
        QFETCH(bool, sameLockFolder);
        FbTestDb db;
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        const EngineModeCheck mode = CheckEmbeddedEngineMode(*FbClientLibrary::load(FbTestDb::clientLibrary()));
        QVERIFY2(mode.usable(), qPrintable(mode.stopText));

        QStringList expected;
        auto first = std::make_unique<FbDatabase>();
        first->connect(FbTestDb::clientLibrary(), db.path(), QStringLiteral("SYSDBA"), QStringLiteral("x"));
        Insert(*first, 0, 40, &expected);
        // The first program's engine keeps its lock files in its own folder.
        QVERIFY2(!QDir(m_lockFolder).entryList(QDir::Files).isEmpty(), "no lock file in the private folder");

        const QString secondRuntime = sameLockFolder ? m_runtime.path() : m_otherRuntime.path();
        const Probe second = RunProbe({QString::fromLatin1(kProbeAttach), db.path()}, probeEnvironment(secondRuntime));
        QCOMPARE(second.value(QStringLiteral("lock")), secondRuntime + QStringLiteral("/movrel/firebird"));
        QVERIFY2(second.exitCode == 3, qPrintable(second.explain()));
        QVERIFY2(second.value(QStringLiteral("error")).contains(QStringLiteral("Database already opened with engine instance")),
                 qPrintable(second.explain()));

        // The first goes on as if nothing happened.
        Insert(*first, 40, 80, &expected);
        QCOMPARE(Ids(*first), expected);
        first->disconnect();
        first.reset();

        // Once it has let go, the second gets in and finds every row.
        const Probe later = RunProbe({QString::fromLatin1(kProbeAttach), db.path()}, probeEnvironment(secondRuntime));
        QVERIFY2(later.exitCode == 0, qPrintable(later.explain()));
        QCOMPARE(later.value(QStringLiteral("rows")), QString::number(expected.size() + 1));

        const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
        if (gfix.isEmpty())
            return;
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.setProcessEnvironment(probeEnvironment(secondRuntime));
        validate.start(gfix, {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-user"),
                              QStringLiteral("SYSDBA"), db.path()});
        QVERIFY(validate.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(validate.readAll());
        QVERIFY2(validate.exitCode() == 0 && said.trimmed().isEmpty(), qPrintable(said));
    }

    // The server mode as the engine's configuration gives it: Super (the default, or named)
    // is used; a mode that shares a file between processes is refused before any attachment.
    void serverModeTable_data()
    {
        QTest::addColumn<QString>("confLine"); // "" = the system's own configuration
        QTest::addColumn<bool>("usable");
        QTest::newRow("the system's configuration") << "" << true;
        QTest::newRow("Super") << "ServerMode = Super" << true;
        QTest::newRow("super, lower case") << "ServerMode = super" << true;
        QTest::newRow("ThreadedDedicated (Super's other name)") << "ServerMode = ThreadedDedicated" << true;
        QTest::newRow("not set") << "#ServerMode = Classic" << true;
        QTest::newRow("Classic") << "ServerMode = Classic" << false;
        QTest::newRow("MultiProcess (Classic's other name)") << "ServerMode = MultiProcess" << false;
        QTest::newRow("SuperClassic") << "ServerMode = SuperClassic" << false;
        QTest::newRow("ThreadedShared (SuperClassic's other name)") << "ServerMode = ThreadedShared" << false;
    }
    void serverModeTable()
    {
        QFETCH(QString, confLine);
        QFETCH(bool, usable);
        QProcessEnvironment env = probeEnvironment(m_otherRuntime.path());
        QTemporaryDir root;
        QVERIFY(root.isValid());
        if (!confLine.isEmpty()) {
            QFile conf(root.filePath(QStringLiteral("firebird.conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(confLine.toUtf8() + "\n");
            conf.close();
            env.insert(QStringLiteral("FIREBIRD"), root.path());
        } else {
            env.remove(QStringLiteral("FIREBIRD"));
        }
        const Probe probe = RunProbe({QString::fromLatin1(kProbeMode)}, env);
        QVERIFY2(probe.exitCode == 0, qPrintable(probe.explain()));
        if (usable) {
            QCOMPARE(probe.value(QStringLiteral("stop")), QString());
            return;
        }
        const QString named = confLine.section(QLatin1Char('='), 1).trimmed();
        QCOMPARE(probe.value(QStringLiteral("mode")), named);
        QCOMPARE(probe.value(QStringLiteral("stop")),
                 QStringLiteral("Встроенный сервер Firebird работает не в режиме Super (ServerMode = %1). "
                                "Приложение будет закрыто.")
                     .arg(named));
        QVERIFY2(probe.value(QStringLiteral("detail")).contains(root.path() + QStringLiteral("/firebird.conf")),
                 qPrintable(probe.explain()));
    }

    void embeddedOrServer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("embedded");
        QTest::newRow("a file") << "/srv/movrel/DB/CBASE.FDB" << true;
        QTest::newRow("a file with a colon in its name") << "/srv/a:b/CBASE.FDB" << true;
        QTest::newRow("a relative file") << "DB/CBASE.FDB" << true;
        QTest::newRow("localhost") << "localhost:/srv/movrel/DB/CBASE.FDB" << false;
        QTest::newRow("a host") << "server:/srv/movrel/DB/CBASE.FDB" << false;
        QTest::newRow("a host and port") << "localhost/3050:/srv/movrel/DB/CBASE.FDB" << false;
        QTest::newRow("an inet URL") << "inet://server/srv/movrel/DB/CBASE.FDB" << false;
    }
    void embeddedOrServer()
    {
        QFETCH(QString, name);
        QFETCH(bool, embedded);
        QCOMPARE(IsEmbeddedDatabase(name), embedded);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kProbeAttach) == 0)
        return ProbeAttach(QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], kProbeMode) == 0)
        return ProbeMode();
    QCoreApplication app(argc, argv);
    TestEngineSingleProcess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_engine_single_process.moc"
