// Start-up of the window and of `--collect` with the engine's lock folder, its server mode
// and the client library beside the program: each refusal stops start-up with its text
// before any database is touched; a good set-up reaches the database with the lock files in
// the user's own folder.
#include "site/registry.h"
#include "app/tform1.h"
#include "link/capture_devices.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kNoControllers = QStringLiteral("В таблице fb_dvs нет ни одного контроллера");

// A collection run with its own runtime folder (and so its own lock folder).
Run RunWith(const Site &site, const QString &runtime, const QString &firebirdRoot = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "FIREBIRD_LOCK"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (!firebirdRoot.isEmpty())
        env.insert(QStringLiteral("FIREBIRD"), firebirdRoot);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(site.program, {QStringLiteral("--collect")});
    return Finished(p);
}

// What a lock folder under `runtime` is made into before the run.
void Prepare(const QString &runtime, const QString &kind, QTemporaryDir &elsewhere)
{
    const QString movrel = runtime + QStringLiteral("/movrel");
    const QString lock = movrel + QStringLiteral("/firebird");
    if (kind == QLatin1String("absent"))
        return;
    QVERIFY(QDir().mkpath(movrel));
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), lock));
    } else {
        QVERIFY(QDir().mkpath(lock));
        const mode_t mode = kind == QLatin1String("open") ? 0777 : 0700;
        QCOMPARE(::chmod(QFile::encodeName(lock).constData(), mode), 0);
        if (kind == QLatin1String("nobody")) {
            const passwd *pw = ::getpwnam("nobody");
            QVERIFY(pw);
            QCOMPARE(::chown(QFile::encodeName(lock).constData(), pw->pw_uid, gid_t(-1)), 0);
        }
    }
}

} // namespace

class TestEngineWiring : public QObject {
    Q_OBJECT
private slots:
    void collectLockFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("detailPart");
        QTest::newRow("absent: made, used") << "absent" << true << QString();
        QTest::newRow("a link: refused") << "link" << false << QStringLiteral("символическая ссылка");
        QTest::newRow("open to all: refused") << "open" << false << QStringLiteral("могут писать другие пользователи");
        QTest::newRow("another user's: refused") << "nobody" << false << QStringLiteral("принадлежит другому пользователю");
    }
    void collectLockFolder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, usable);
        QFETCH(QString, detailPart);
        if (kind == QLatin1String("nobody") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir runtime, elsewhere;
        QVERIFY(runtime.isValid() && elsewhere.isValid());
        Prepare(runtime.path(), kind, elsewhere);
        const QString lock = runtime.path() + QStringLiteral("/movrel/firebird");

        const Run r = RunWith(site, runtime.path());

        QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
        if (usable) {
            // Past the connection: the empty controller table is the stop, and the engine's
            // lock files are in the user's folder.
            QVERIFY2(r.err.contains(kNoControllers), qPrintable(Explain(r)));
            QVERIFY2(!QDir(lock).entryList(QDir::Files).isEmpty(), "no lock file in the private folder");
            return;
        }
        QVERIFY2(r.err.startsWith(QStringLiteral("movrel_8b: Не удалось подготовить папку блокировок базы данных (%1). "
                                                 "Приложение будет закрыто.\n")
                                      .arg(lock)),
                 qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(detailPart), qPrintable(r.err));
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty()); // nothing written through the link
    }

    // Another server mode in the engine's configuration: --collect refuses before attaching.
    void collectRefusesClassic()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir runtime, root;
        QVERIFY(runtime.isValid() && root.isValid());
        WriteAll(root.filePath(QStringLiteral("firebird.conf")), "ServerMode = Classic\n");
        const Run r = RunWith(site, runtime.path(), root.path());
        QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
        QVERIFY2(r.err.startsWith(QStringLiteral("movrel_8b: Встроенный сервер Firebird работает не в режиме Super "
                                                 "(ServerMode = Classic). Приложение будет закрыто.\n")),
                 qPrintable(Explain(r)));
    }

    // A file named libfbclient.so beside the program that is no client library: used (and the
    // connection fails) when only its owner may write it; passed over for the system's library
    // when a group with other users in it may write it.
    void clientLibraryBesideProgram_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("used");
        QTest::newRow("0644: used") << 0644 << true;
        QTest::newRow("0664: passed over") << 0664 << false;
        QTest::newRow("0646: passed over") << 0646 << false;
    }
    void clientLibraryBesideProgram()
    {
        QFETCH(int, mode);
        QFETCH(bool, used);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {});
        if (QTest::currentTestFailed())
            return;
        const QString planted = site.folder() + QStringLiteral("libfbclient.so");
        WriteAll(planted, "not a library");
        QCOMPARE(::chmod(QFile::encodeName(planted).constData(), mode_t(mode)), 0);
        if (mode & 020) {
            // Group write counts when someone else is in the group: nogroup holds nobody.
            const group *others = ::getgrnam("nogroup");
            QVERIFY(others && ::chown(QFile::encodeName(planted).constData(), uid_t(-1), others->gr_gid) == 0);
        }
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const Run r = RunWith(site, runtime.path());
        QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
        if (used) {
            QVERIFY2(r.err.contains(QStringLiteral("Невозможно соединиться с базой данных")), qPrintable(Explain(r)));
            QVERIFY2(r.err.contains(planted), qPrintable(Explain(r)));
        } else {
            QVERIFY2(r.err.contains(kNoControllers), qPrintable(Explain(r)));
        }
    }

    // The window: a lock folder that is a link stops start-up with the box, before any
    // connection.
    void windowLockFolderIsALink()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir runtime, elsewhere;
        QVERIFY(runtime.isValid() && elsewhere.isValid());
        Prepare(runtime.path(), QStringLiteral("link"), elsewhere);
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        {
            ModalAnswerer answerer;
            TForm1 window(KeyVariant::EightByte, ProgramSite(site.folder(), KeyVariant::EightByte));
            window.registry = std::make_shared<FixedRegistry>();
            // One interface, as on a workstation: start-up gets past its first stop.
            window.captureDeviceSource = [] {
                CaptureDevice lo{QStringLiteral("lo"), QString(), {CaptureAddress{AF_INET, 0x0100007f}}};
                return std::optional<QList<CaptureDevice>>(QList<CaptureDevice>{lo});
            };
            window.FormCreate();
            QCOMPARE(answerer.texts(),
                     QStringList{QStringLiteral("Не удалось подготовить папку блокировок базы данных (%1/movrel/firebird). "
                                                "Приложение будет закрыто.")
                                     .arg(runtime.path())});
            QVERIFY2(answerer.boxes.first().detail.contains(QStringLiteral("символическая ссылка")),
                     qPrintable(answerer.boxes.first().detail));
            QVERIFY(window.startupStopped());
            QVERIFY(!window.pFIBDatabase12);
        }
        if (old.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", old);
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestEngineWiring)
#include "tst_engine_wiring.moc"
