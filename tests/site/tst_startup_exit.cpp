// The program file itself, started under X as an operator starts it: after a stop box it
// ends with status 1, so launchers and scripts see that it did not run, and settings.ini
// keeps every byte (also when the site's Firebird server refuses the password). The program
// binds UDP 7714 when it is the only copy in its folder.
#include "site/instance_lock.h"
#include "support/file_bytes.h"
#include "support/fb_test_db.h"
#include "support/private_loopback_main.h"
#include "support/netns.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
} // namespace

// Starts one Xvfb server for all rows, then for each row copies the program into a fresh folder,
// starts it on that display and answers its box with xdotool.
class TestStartupExit : public QObject {
    Q_OBJECT
    QProcess m_xvfb;
    // A colon plus the number Xvfb reported, given as DISPLAY to both xdotool and the program.
    QString m_display;
    QString m_xdotool;

    // Runs xdotool on the test's display; a run that does not end within ten seconds is killed and
    // yields an empty string, which callers read as no window found.
    QString xdotool(const QStringList &arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(m_xdotool, arguments);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return QString();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Waits for the program's error box and presses Enter in it, as the operator would.
    bool answerErrorBox(QProcess &program)
    {
        // Polls every 200 ms for up to 30 s, but stops as soon as the program has ended, so a
        // program that quits without a box gives false at once.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && program.state() != QProcess::NotRunning) {
            // The anchored pattern matches only a window with exactly that title; if several
            // match, only the first id is used.
            const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Ошибка$")})
                                       .section(QLatin1Char('\n'), 0, 0);
            if (!window.isEmpty()) {
                // --sync makes xdotool wait until the box has focus, so the Return key goes to the
                // box.
                xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                         QStringLiteral("Return")});
                return true;
            }
            QTest::qWait(200);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb.isEmpty() || m_xdotool.isEmpty())
            QSKIP("Xvfb and xdotool are needed to press the box's button (scripts/deps.sh installs them)");
        // -displayfd: the server picks a free display and writes its number.
        m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1024x768x24")});
        QVERIFY(m_xvfb.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (!m_xvfb.canReadLine() && clock.elapsed() < 20000)
            m_xvfb.waitForReadyRead(500);
        const QByteArray number = m_xvfb.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), "Xvfb gave no display number");
        m_display = QLatin1Char(':') + QString::fromLatin1(number);
    }

    void cleanupTestCase()
    {
        // Asks Xvfb to end, and kills it if it is still running after five seconds.
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished();
            }
        }
    }

    void stopEndsWithStatusOne_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another copy holds the folder") << "copy";
        QTest::newRow("database folder missing") << "database";
        QTest::newRow("the server refuses the password") << "password";
    }
    void stopEndsWithStatusOne()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString program = folder + QStringLiteral("movrel");
        // The copy puts the program file inside the folder under test; the final listing expects
        // exactly it, settings.ini and settings.ini.lock there.
        QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel"), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        std::unique_ptr<FbTestDb> db;
        QString tried = folder + QStringLiteral("nowhere/CBASE.FDB");
        // DB_path names a folder that is never created, so the missing-folder row expects the
        // start to fail on folder + "nowhere/CBASE.FDB".
        QByteArray settings = "[main]\r\ninterface=lo\r\nDB_path=" + QFile::encodeName(folder) + "nowhere\r\n";
        if (kind == QLatin1String("password")) {
            const QString reason = FbTestDb::serverUnavailableReason();
            if (!reason.isEmpty())
                QSKIP(qPrintable(reason));
            FbTestDb::Options onServer;
            onServer.onServer = true;
            db = std::make_unique<FbTestDb>(onServer);
            QVERIFY2(db->isValid(), qPrintable(db->errorString()));
            tried = db->attachName();
            // The real password with "not-" in front, so the server is reached but refuses it; the
            // error must then name the server's attach name instead of the missing path.
            settings = "[main]\r\ninterface=lo\r\nDB_path=" + db->dbPathSetting().toUtf8() + "\r\nDB_pass=not-"
                + db->password().toUtf8() + "\r\n";
        }
        {
            // The file is closed at the end of this block, before the program starts, so the
            // program reads the full bytes.
            QFile f(folder + QStringLiteral("settings.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(settings), settings.size());
        }
        // Only in the copy row does this test process take the folder's lock, so the program finds
        // another holder; in the other rows the lock stays unacquired.
        InstanceLock held;
        if (kind == QLatin1String("copy"))
            QCOMPARE(held.acquire(folder), InstanceLock::State::Held);

        QProcess movrel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        // Forces the X backend so the box opens on the Xvfb display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        movrel.setProcessEnvironment(env);
        movrel.setWorkingDirectory(folder);
        movrel.start(program, {});
        QVERIFY(movrel.waitForStarted());
        // The box is answered before waiting for the exit, since the program ends only after its
        // box.
        const bool answered = answerErrorBox(movrel);
        if (!movrel.waitForFinished(30000)) {
            movrel.kill();
            movrel.waitForFinished();
            QFAIL("the program did not end after its box");
        }
        const QString err = QString::fromUtf8(movrel.readAllStandardError());
        QVERIFY2(answered, qPrintable(err));
        QCOMPARE(movrel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(movrel.exitCode(), 1);
        // Compared byte for byte, CRLF line ends included, so any rewrite of settings.ini fails
        // here.
        QCOMPARE(ReadAll(folder + QStringLiteral("settings.ini")), settings);
        // The copy row is left out of the database checks; the two database rows must name the
        // failure and the path tried.
        if (kind != QLatin1String("copy")) {
            QVERIFY2(err.contains(QStringLiteral("Невозможно соединиться с базой данных.")), qPrintable(err));
            QVERIFY2(err.contains(tried), qPrintable(err));
        }
        // Hidden entries count too, so the lock file must remain while no database file or other
        // entry appears in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("movrel"), QStringLiteral("settings.ini"), QStringLiteral("settings.ini.lock")}));
    }
};

MOVREL_PRIVATE_LOOPBACK_UNLESS_SERVER_MAIN(TestStartupExit)
#include "tst_startup_exit.moc"
