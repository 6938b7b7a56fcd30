// A database server whose network goes silent without a reset (a cable pulled, a router
// gone): a second Firebird server runs in a private network namespace, the window reaches it
// over a veth wire from another, and the wire is cut in the middle of a loading run, or
// before start-up. Each ends with its box within two minutes instead of the kernel's hours;
// the events committed stay, and a rerun counts them as duplicates.
#include "app/date_field.h"
#include "app/tform1.h"
#include "db/database.h"
#include "db/statement.h"
#include "site/site_startup.h"
#include "support/event_lines.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kMac = QStringLiteral("00112233AB01");
const QString kServerIp = QStringLiteral("192.51.172.1");
const QString kServerBinary = QStringLiteral("/usr/sbin/firebird");
const QString kConf = QStringLiteral("/etc/firebird/3.0/firebird.conf");
const QString kSecurityDb = QStringLiteral("/var/lib/firebird/3.0/system/security3.fdb");

// The SYSDBA password of the machine's server, whose security database the second one copies.
QString ServerPassword()
{
    if (const QString p = FbTestDb::serverPassword(); !p.isEmpty())
        return p;
    QFile f(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QRegularExpression line(QStringLiteral("^ISC_PASSWORD=\"?([^\"]*)\"?$"), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(f.readAll())).captured(1);
}

bool Run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray(),
         QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted())
        return false;
    p.write(input);
    p.closeWriteChannel();
    const bool ended = p.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The server's wire: namespace `srv` (the server, 192.51.172.1) and `cli` (the workstation,
// 192.51.172.10), and a Firebird server of its own in `srv`: the machine's configuration
// without its loopback-only bind, a copy of its security database, a lock folder of its own.
struct SilentServerSite {
    NetnsGuard guard;
    QString srv, cli;
    QTemporaryDir dir{QStringLiteral("/tmp/mvl-silent-XXXXXX")};
    QProcess server;
    QString password;
    QString databaseFile;

    QString attachName() const { return kServerIp + QLatin1Char(':') + databaseFile; }
    // The DB_path of a workstation using the site's database.
    QString dbPathSetting() const { return kServerIp + QLatin1Char(':') + QFileInfo(databaseFile).path(); }

    bool ip(const QStringList &arguments) { return guard.ip(arguments); }
    bool cut() { return ip({QStringLiteral("-n"), srv, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth-srv"), QStringLiteral("down")}); }
    bool mend() { return ip({QStringLiteral("-n"), srv, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth-srv"), QStringLiteral("up")}); }

    // False with `why` set when a step failed.
    bool setUp(QString &why)
    {
        password = ServerPassword();
        if (password.isEmpty()) {
            why = QStringLiteral("no SYSDBA password of the machine's server");
            return false;
        }
        srv = guard.create(QStringLiteral("mvl-fbs"));
        cli = guard.create(QStringLiteral("mvl-fbc"));
        const QString n = QStringLiteral("-n"), l = QStringLiteral("link"), a = QStringLiteral("addr"), s = QStringLiteral("set");
        if (srv.isEmpty() || cli.isEmpty()
            || !ip({l, QStringLiteral("add"), QStringLiteral("veth-cli"), QStringLiteral("netns"), cli, QStringLiteral("type"),
                    QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("veth-srv"),
                    QStringLiteral("netns"), srv})
            || !ip({n, srv, a, QStringLiteral("add"), kServerIp + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("veth-srv")})
            || !ip({n, cli, a, QStringLiteral("add"), QStringLiteral("192.51.172.10/24"), QStringLiteral("dev"), QStringLiteral("veth-cli")})
            || !ip({n, srv, l, s, QStringLiteral("lo"), QStringLiteral("up")}) || !ip({n, cli, l, s, QStringLiteral("lo"), QStringLiteral("up")})
            || !ip({n, srv, l, s, QStringLiteral("veth-srv"), QStringLiteral("up")})
            || !ip({n, cli, l, s, QStringLiteral("veth-cli"), QStringLiteral("up")})) {
            why = guard.errorText();
            return false;
        }

        // Files the server (user firebird) reads and writes.
        const QString root = dir.path();
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile conf(kConf);
        if (!conf.open(QIODevice::ReadOnly)) {
            why = kConf + QStringLiteral(": ") + conf.errorString();
            return false;
        }
        QByteArray text = conf.readAll();
        text.replace(QByteArrayLiteral("\nRemoteBindAddress"), QByteArrayLiteral("\n#RemoteBindAddress"));
        QFile ownConf(root + QStringLiteral("/firebird.conf"));
        if (!ownConf.open(QIODevice::WriteOnly) || ownConf.write(text) != text.size()) {
            why = QStringLiteral("cannot write the server's configuration");
            return false;
        }
        ownConf.close();
        QString out;
        if (!QFile::copy(kSecurityDb, root + QStringLiteral("/security3.fdb")) || !QDir().mkpath(root + QStringLiteral("/lock"))
            || !QDir().mkpath(root + QStringLiteral("/db"))
            || !Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("firebird:firebird"), root + QStringLiteral("/security3.fdb"),
                                            root + QStringLiteral("/lock"), root + QStringLiteral("/db")}, {}, &out)) {
            why = QStringLiteral("server files: ") + out;
            return false;
        }

        // Mounts made under `ip netns exec` stay in its own mount namespace.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral("ip"),
                     {QStringLiteral("netns"), QStringLiteral("exec"), srv, QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$1\" %1 && mount --bind \"$2\" %2 && "
                                     "exec setpriv --reuid=firebird --regid=firebird --init-groups env FIREBIRD_LOCK=\"$3\" %3")
                          .arg(kConf, kSecurityDb, kServerBinary),
                      QStringLiteral("sh"), root + QStringLiteral("/firebird.conf"), root + QStringLiteral("/security3.fdb"),
                      root + QStringLiteral("/lock")});
        if (!server.waitForStarted()) {
            why = QStringLiteral("the server did not start");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        bool listening = false;
        while (!listening && clock.elapsed() < 15000 && server.state() == QProcess::Running) {
            QString ss;
            Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), srv, QStringLiteral("ss"), QStringLiteral("-ltn")}, {}, &ss);
            listening = ss.contains(QStringLiteral(":3050 "));
            if (!listening)
                QTest::qWait(100);
        }
        if (!listening) {
            why = QStringLiteral("the server does not listen: ") + QString::fromLocal8Bit(server.readAll());
            return false;
        }

        // The site's database, made through the server from the workstation's side.
        databaseFile = root + QStringLiteral("/db/CBASE.FDB");
        QByteArray script = QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2' PAGE_SIZE 8192 "
                                           "DEFAULT CHARACTER SET WIN1251;\n")
                                .arg(attachName(), QString(password).replace(QLatin1Char('\''), QStringLiteral("''")))
                                .toUtf8();
        for (const QString &statement : FbTestDb::schemaStatements())
            script += statement.toUtf8() + ";\n";
        script += "COMMIT;\n";
        if (!Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), cli, QStringLiteral("isql-fb"), QStringLiteral("-q"),
                                        QStringLiteral("-bail")},
                 script, &out)) {
            why = QStringLiteral("creating the database: ") + out;
            return false;
        }
        return true;
    }

    ~SilentServerSite()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000)) {
                server.kill();
                server.waitForFinished();
            }
        }
        guard.deleteAll();
    }
};

} // namespace

class TestSilentServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        if (!QFile::exists(kServerBinary) || !QFile::exists(kSecurityDb))
            QSKIP("the Firebird server (firebird3.0-server) is not installed; tools/fb_server.sh installs it");
    }

    // The wire is cut while the run stores events: the run ends with the engine's network
    // error in the generic report; the events committed before stay. With the wire back and a
    // new attachment (the program started again), the same list loads the rest and counts
    // the stored ones as duplicates.
    void loadOnASilentNetwork()
    {
        SilentServerSite site;
        QString why;
        QVERIFY2(site.setUp(why), qPrintable(why));
        NetnsScope inside(site.cli);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));

        // The workstation's program folder: settings.ini names the database on the server.
        QTemporaryDir program;
        QVERIFY(WriteSiteSettings(program.path(), site.dbPathSetting(), site.password));
        ModalAnswerer answers;
        std::unique_ptr<TForm1> window = StartProgram(program.path(), KeyVariant::EightByte, answers);
        QVERIFY2(answers.boxes.isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        const int n = 5000;
        const QStringList lines = EventLines(n, QDateTime(QDate(2015, 6, 10), QTime(0, 0)));
        TForm1 &f = *window;
        DOWNLOAD_EVENT_LIST(f, lines, kMac);
        TypePeriod(f, QDate(2015, 6, 1), QDate(2015, 7, 31));
        QTest::qWait(20);
        answers.clear();

        QElapsedTimer sinceCut;
        bool cut = false;
        const QMetaObject::Connection hook = connect(f.controls().ProgressBar3, &QProgressBar::valueChanged, [&](int value) {
            if (cut || value < 300)
                return;
            cut = site.cut();
            sinceCut.start();
        });
        CLICK_ON(f.controls().Button5);
        const qint64 silentMs = sinceCut.isValid() ? sinceCut.elapsed() : -1;
        disconnect(hook);
        QVERIFY2(cut, qPrintable(site.guard.errorText()));
        qInfo("load: the run ended %.1f s after the wire was cut", double(silentMs) / 1000.0);
        QVERIFY2(answers.boxes.size() == 1, qPrintable(answers.texts().join(QLatin1String(" | "))));
        QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
        QVERIFY2(answers.boxes.first().text.contains(QStringLiteral("connection")), qPrintable(answers.boxes.first().text));
        QVERIFY2(silentMs < 120000, qPrintable(QString::number(silentMs)));
        const int loaded = f.controls().Label11->text().toInt();
        QVERIFY2(loaded >= 300 && loaded < n, qPrintable(f.controls().Label11->text()));
        QVERIFY(!f.pFIBDatabase12->isConnected());

        // The wire back; the server ends the workstation's old attachment (and its claim on
        // the controller) once it hears from the workstation's side that it is gone.
        QVERIFY(site.mend());
        FbDatabase admin;
        admin.connect(FbTestDb::clientLibrary(), site.attachName(), QStringLiteral("SYSDBA"), site.password);
        QElapsedTimer untilGone;
        untilGone.start();
        int others = -1;
        while (untilGone.elapsed() < 300000) {
            FbStatement st(admin, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                                 "AND MON$REMOTE_PROTOCOL IS NOT NULL"));
            QVERIFY(st.firstRow());
            others = st.text(0).toInt();
            admin.commit();
            if (others == 0)
                break;
            QTest::qWait(1000);
        }
        qInfo("load: the server ended the lost attachment %.1f s after the wire was back", double(untilGone.elapsed()) / 1000.0);
        QCOMPARE(others, 0);
        {
            FbStatement count(admin, QStringLiteral("SELECT COUNT(*) FROM fb_evn"));
            QVERIFY(count.firstRow());
            QCOMPARE(count.text(0).toInt(), loaded);
        }
        admin.disconnect();

        // The program started again: its start-up attaches anew; the same list downloaded
        // again, the same period typed.
        window.reset();
        answers.clear();
        window = StartProgram(program.path(), KeyVariant::EightByte, answers);
        QVERIFY2(answers.boxes.isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        TForm1 &again = *window;
        DOWNLOAD_EVENT_LIST(again, lines, kMac);
        TypePeriod(again, QDate(2015, 6, 1), QDate(2015, 7, 31));
        QTest::qWait(20);
        answers.clear();
        CLICK_ON(again.controls().Button5);
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Выполнено")});
        QCOMPARE(again.controls().Label11->text(), QString::number(n - loaded));
        QCOMPARE(again.controls().Label12->text(), QString::number(loaded));
    }

    // Start-up towards a server whose wire is silent: the stop box, within two minutes.
    void startUpOnASilentNetwork()
    {
        SilentServerSite site;
        QString why;
        QVERIFY2(site.setUp(why), qPrintable(why));
        QVERIFY(site.cut());
        NetnsScope inside(site.cli);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        FormFixture fx;
        QFile ini(fx.folder() + QStringLiteral("settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[main]\r\nDB_path=" + site.dbPathSetting().toUtf8()
                  + "\r\nDB_pass=" + site.password.toUtf8() + "\r\n");
        ini.close();
        fx.form->captureDeviceSource = [] {
            return std::optional<QList<CaptureDevice>>({DeviceWithAddress(QStringLiteral("veth-cli"), QStringLiteral("192.51.172.10"))});
        };
        ModalAnswerer answers;
        QElapsedTimer clock;
        clock.start();
        fx.form->FormCreate();
        const qint64 ms = clock.elapsed();
        qInfo("start-up: stopped %.1f s after it began, the wire cut", double(ms) / 1000.0);
        QVERIFY(fx.form->startupStopped());
        QVERIFY2(answers.boxes.size() == 1, qPrintable(answers.texts().join(QLatin1String(" | "))));
        QCOMPARE(answers.boxes.first().text, NoDatabaseText());
        QVERIFY2(ms < 120000, qPrintable(QString::number(ms)));
    }
};

QTEST_MAIN(TestSilentServer)
#include "tst_silent_server.moc"
