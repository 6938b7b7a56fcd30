// The staged Windows programs started as a scheduled task or a script starts them: --help,
// --version and a --collect run, their output redirected to files. The lines and the exit
// statuses are the Linux build's, the text UTF-8 with "\n" line ends.
#include "base/program_variant.h"
#include "site/command_line.h"
#include "site/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <windows.h>

class TestWinPrograms : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    struct Run {
        int status = -1;
        QByteArray out, err;
    };

    // Runs a staged program with its output and errors redirected to files, no console.
    Run run(const QString &program, const QStringList &arguments)
    {
        Run r;
        const QString out = m_dir.filePath(QStringLiteral("out.txt")), err = m_dir.filePath(QStringLiteral("err.txt"));
        QFile::remove(out);
        QFile::remove(err);
        QProcess p;
        p.setStandardOutputFile(out);
        p.setStandardErrorFile(err);
        p.start(QStringLiteral(MOVREL_STAGE_DIR "/") + program, arguments);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        QFile o(out), e(err);
        if (o.open(QIODevice::ReadOnly))
            r.out = o.readAll();
        if (e.open(QIODevice::ReadOnly))
            r.err = e.readAll();
        return r;
    }

private slots:
    void informational_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        for (const auto &[program, variant] : {std::pair{QStringLiteral("movrel_8b.exe"), KeyVariant::EightByte},
                                               std::pair{QStringLiteral("movrel.exe"), KeyVariant::SixByte}}) {
            QTest::addRow("%s --help", qPrintable(program)) << program << QStringList{QStringLiteral("--help")}
                                                             << HelpText(program, variant);
            QTest::addRow("%s --version", qPrintable(program)) << program << QStringList{QStringLiteral("--version")}
                                                                << VersionText(program, variant);
            QTest::addRow("%s --collect --help", qPrintable(program))
                << program << QStringList{QStringLiteral("--collect"), QStringLiteral("--help")} << HelpText(program, variant);
        }
    }
    void informational()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const Run r = run(program, arguments);
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromUtf8(r.out), expected);
        QCOMPARE(r.out, expected.toUtf8()); // UTF-8, and no "\r" added
        QVERIFY(!r.out.contains('\r'));
        QVERIFY(r.out.contains(QStringLiteral("Movrel").toUtf8()));
        QCOMPARE(r.err, QByteArray());
        if (arguments.contains(QStringLiteral("--help"))) {
            // The places of an installed program on Windows, not Linux's.
            const QString name = program.chopped(4);
            for (const QString &place : {QStringLiteral("%APPDATA%\\%1\\").arg(name),
                                         QStringLiteral("%PROGRAMDATA%\\%1\\settings.ini").arg(name),
                                         QStringLiteral("%LOCALAPPDATA%\\%1\\DB").arg(name)})
                QVERIFY2(r.out.contains(place.toUtf8()), qPrintable(place));
            QVERIFY(!r.out.contains("~/.config") && !r.out.contains("/etc/xdg"));
        }
    }

    // A wrong option of a collection: one line on the error stream, status 2.
    void wrongOption()
    {
        const Run r = run(QStringLiteral("movrel_8b.exe"), {QStringLiteral("--collect"), QStringLiteral("--no-such-option")});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.startsWith("movrel_8b.exe: ") && r.err.endsWith("(справка: movrel_8b.exe --help)\n"), r.err.constData());
        QCOMPARE(r.out, QByteArray());
    }

    // A collection in a site folder of its own: no Firebird client library on this machine,
    // so it stops with start-up's words on the error stream and the status of a run that
    // could not start; settings.ini is not changed.
    void collectStops()
    {
        QTemporaryDir site;
        const QByteArray settings = "[main]\r\ninterface=\r\nDB_path=C:\\Access\\DB\r\n";
        QFile ini(site.filePath(QStringLiteral("settings.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();
        const Run r = run(QStringLiteral("movrel_8b.exe"), {QStringLiteral("--collect"), QStringLiteral("--site"), site.path()});
        QCOMPARE(r.status, 2);
        const QString err = QString::fromUtf8(r.err);
        QVERIFY2(err.startsWith(QStringLiteral("movrel_8b.exe: Библиотека fbclient.dll не найдена. Приложение будет закрыто.\n")),
                 qPrintable(err));
        QVERIFY2(err.contains(QDir::toNativeSeparators(site.filePath(QStringLiteral("settings.ini")))), qPrintable(err));
        // Where the client library was looked for: beside the program, and no Firebird root.
        QVERIFY2(err.contains(QStringLiteral("Где искали: ") + QDir::toNativeSeparators(QStringLiteral(MOVREL_STAGE_DIR "/fbclient.dll"))),
                 qPrintable(err));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), settings);
    }

    // A site folder whose lock file cannot be opened (here a folder stands at its name, as a
    // folder the user may only read has none): settings.ini is read all the same, never
    // locked itself, and a copy that holds the site folder still keeps a second one out.
    void lockFileUnavailable_data()
    {
        QTest::addColumn<bool>("otherCopy");
        QTest::newRow("alone: starts") << false;
        QTest::newRow("another copy holds the folder") << true;
    }
    void lockFileUnavailable()
    {
        QFETCH(bool, otherCopy);
        QTemporaryDir site;
        const QByteArray settings = "[main]\r\ninterface=\r\nDB_path=C:\\Access\\DB\r\n";
        QFile ini(site.filePath(QStringLiteral("settings.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();
        QVERIFY(QDir(site.path()).mkdir(QStringLiteral("settings.ini.lock")));
        InstanceLock held;
        if (otherCopy) {
            QCOMPARE(held.acquire(site.path()), InstanceLock::State::Held);
            // settings.ini itself is not locked: a lock there would fail every read of it.
            const std::wstring native = QDir::toNativeSeparators(ini.fileName()).toStdWString();
            const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            QVERIFY(file != INVALID_HANDLE_VALUE);
            OVERLAPPED at{};
            const bool free = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
            if (free)
                UnlockFileEx(file, 0, 1, 0, &at);
            CloseHandle(file);
            QVERIFY2(free, "settings.ini is locked");
        }
        const Run r = run(QStringLiteral("movrel_8b.exe"), {QStringLiteral("--collect"), QStringLiteral("--site"), site.path()});
        QCOMPARE(r.status, 2);
        const QString err = QString::fromUtf8(r.err);
        if (otherCopy)
            QVERIFY2(err.startsWith(QStringLiteral("movrel_8b.exe: Программа уже запущена из этой папки")), qPrintable(err));
        else
            QVERIFY2(err.startsWith(QStringLiteral("movrel_8b.exe: Библиотека fbclient.dll не найдена.")), qPrintable(err));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), settings);
    }

    // A --site path in a script outside the system's code page reaches the program whole.
    void siteOutsideCodePage()
    {
        QTemporaryDir parent;
        const QString site = parent.filePath(QStringLiteral("Ωμέγα-объект-東京"));
        QVERIFY(QDir().mkpath(site));
        QFile ini(site + QStringLiteral("/settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[main]\r\ninterface=\r\n");
        ini.close();
        const Run r = run(QStringLiteral("movrel_8b.exe"), {QStringLiteral("--collect"), QStringLiteral("--site"), site});
        QCOMPARE(r.status, 2);
        const QString err = QString::fromUtf8(r.err);
        QVERIFY2(err.startsWith(QStringLiteral("movrel_8b.exe: Библиотека fbclient.dll не найдена.")), qPrintable(err));
        QVERIFY2(err.contains(QDir::toNativeSeparators(site + QStringLiteral("/settings.ini"))), qPrintable(err));
    }
};

QTEST_MAIN(TestWinPrograms)
#include "tst_win_programs.moc"
