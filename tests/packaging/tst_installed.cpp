// The programs as `cmake --install` lays them out, started as a new user of the site starts
// them: the menu entry's command, a home of their own, the administrator's site-wide
// settings.ini, nothing copied by hand. The window comes up on the site-wide file's
// database; closed as the window manager closes it, the user's own settings.ini holds the
// interface. And --collect --site runs from the installed program file.
#include "support/file_listing.h"
#include "support/fb_test_db.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <xcb/xcb.h>

namespace {

// What the window manager sends when the operator clicks a window's close button.
bool SendDeleteWindow(const QString &display, quint32 window)
{
    int screen = 0;
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has handled the request before the connection closes: a request
    // still unread when the server sees the connection close may be dropped with it.
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev));
    xcb_generic_error_t *error = xcb_request_check(c, sent);
    const bool ok = error == nullptr;
    free(error);
    xcb_disconnect(c);
    return ok;
}

} // namespace

class TestInstalled : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    QString m_prefix;
    QProcess m_xvfb;
    QString m_display;
    QString m_xdotool;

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

    // The first visible window whose title is `title` exactly; empty when none comes within 30 s.
    QString waitForWindow(const QString &title, QProcess &program)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && program.state() != QProcess::NotRunning) {
            const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
                                       .section(QLatin1Char('\n'), 0, 0);
            if (!window.isEmpty())
                return window;
            QTest::qWait(200);
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_prefix = m_root.filePath(QStringLiteral("prefix"));
        QProcess install;
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(MOVREL_BINARY_DIR),
                                                QStringLiteral("--prefix"), m_prefix});
        QVERIFY(install.waitForFinished(300000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAllStandardError().constData());
        QVERIFY(QFileInfo(m_prefix + QStringLiteral("/bin/movrel_8b")).isExecutable());
        // What dpkg leaves: a system folder, not the operator's to write.
        QVERIFY(::chmod(QFile::encodeName(m_prefix + QStringLiteral("/bin")).constData(), 0555) == 0);
    }

    void cleanupTestCase()
    {
        if (!m_prefix.isEmpty())
            ::chmod(QFile::encodeName(m_prefix + QStringLiteral("/bin")).constData(), 0755);
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished();
            }
        }
    }

    void windowFromTheMenuEntry()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb.isEmpty() || m_xdotool.isEmpty())
            QSKIP("Xvfb and xdotool are needed to see the window (scripts/deps.sh installs them)");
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

        // The menu entry's command, found on the PATH as the desktop finds it.
        QSettings entry(m_prefix + QStringLiteral("/share/applications/movrel_8b.desktop"), QSettings::IniFormat);
        const QString exec = entry.value(QStringLiteral("Desktop Entry/Exec")).toString();
        QCOMPARE(exec, QStringLiteral("movrel_8b"));
        const QString program = QStandardPaths::findExecutable(exec, {m_prefix + QStringLiteral("/bin")});
        QCOMPARE(program, m_prefix + QStringLiteral("/bin/movrel_8b"));

        // The administrator's site-wide file names the site's database and an interface this
        // machine does not have.
        FbTestDb db(m_root.filePath(QStringLiteral("shared/DB")));
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01', NULL)"));
        const QString siteWide = m_root.filePath(QStringLiteral("etc/xdg/movrel_8b/settings.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(siteWide).path()));
        const QByteArray siteWideContent =
            "[main]\r\ninterface=no-such-device\r\nDB_path=" + QFile::encodeName(db.folder()) + "\r\n";
        WriteAll(siteWide, siteWideContent);
        const QString home = m_root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        const QStringList installedBefore = Listing(m_prefix);

        QProcess movrel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(v));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_root.filePath(QStringLiteral("etc/xdg")));
        movrel.setProcessEnvironment(env);
        movrel.start(program, {});
        QVERIFY(movrel.waitForStarted());
        auto stop = qScopeGuard([&] {
            if (movrel.state() != QProcess::NotRunning) {
                movrel.kill();
                movrel.waitForFinished();
            }
        });

        const QString window = waitForWindow(QStringLiteral("Movrel v2.6 (8byte)"), movrel);
        if (window.isEmpty())
            QFAIL(movrel.readAllStandardError().constData());
        QTest::qWait(500); // a stop box would come up now
        QCOMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Ошибка$")}),
                 QString());
        QVERIFY(movrel.state() == QProcess::Running);

        QVERIFY(SendDeleteWindow(m_display, window.toUInt()));
        if (!movrel.waitForFinished(30000)) {
            // What stood on the screen instead: a box the close brought up, or the window still.
            QStringList shown;
            const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral(".")})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString &id : ids)
                shown << id + QLatin1Char('=') + xdotool({QStringLiteral("getwindowname"), id});
            shown << QStringLiteral("sent to ") + window;
            QFAIL(qPrintable(QStringLiteral("the window did not close; on the screen: %1; the program said: %2")
                                 .arg(shown.join(QStringLiteral(" | ")),
                                      QString::fromUtf8(movrel.readAllStandardError()))));
        }
        const QString err = QString::fromUtf8(movrel.readAllStandardError());
        QCOMPARE(movrel.exitStatus(), QProcess::NormalExit);
        QVERIFY2(movrel.exitCode() == 0, qPrintable(err));

        // The user's own settings.ini: the site-wide file copied in, then the interface the
        // window chose stored at close.
        const QString folder = home + QStringLiteral("/.config/movrel_8b");
        const QString ini = folder + QStringLiteral("/settings.ini");
        QCOMPARE(ModeOf(folder), mode_t(0700));
        QCOMPARE(ModeOf(ini), mode_t(0600));
        QSettings user(ini, QSettings::IniFormat);
        QCOMPARE(user.value(QStringLiteral("main/DB_path")).toString(), db.folder());
        const QString chosen = user.value(QStringLiteral("main/interface")).toString();
        QVERIFY2(!chosen.isEmpty() && chosen != QLatin1String("no-such-device"), qPrintable(chosen));
        QCOMPARE(ReadAll(siteWide), siteWideContent);
        QCOMPARE(Listing(m_prefix), installedBefore);
    }

    // A nightly unit runs the installed program on a site folder of its own.
    void collectionOnASiteFolder()
    {
        const QString siteFolder = m_root.filePath(QStringLiteral("srv/movrel"));
        FbTestDb db(siteFolder + QStringLiteral("/DB"));
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        WriteAll(siteFolder + QStringLiteral("/settings.ini"), "[main]\n");
        const QStringList installedBefore = Listing(m_prefix);
        const Run r = RunProgram(m_prefix + QStringLiteral("/bin/movrel_8b"),
                                 {QStringLiteral("--collect"), QStringLiteral("--site"), siteFolder});
        // Started, read the site's settings.ini and connected: the database lists no controller.
        QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(QStringLiteral("В таблице fb_dvs нет ни одного контроллера")), qPrintable(Explain(r)));
        QCOMPARE(ReadAll(siteFolder + QStringLiteral("/settings.ini")), QByteArray("[main]\n"));
        QCOMPARE(Listing(m_prefix), installedBefore);
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestInstalled)
#include "tst_installed.moc"
