// Where a run finds settings.ini and its default database folder, for each way a site sets
// the program up, in the window's start-up and in --collect: which settings.ini is read and
// written, which database is opened, and that nothing is written into the folder of an
// installed program, whoever runs it.
#include "app/tform1.h"
#include "db/database.h"
#include "db/statement.h"
#include "site/registry.h"
#include "site/site_folder.h"
#include "support/file_listing.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QComboBox>
#include <QDirIterator>
#include <QScopeGuard>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Sets an environment variable for the test's life, or removes it (null value).
struct EnvScope {
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved;
    void set(const char *name, const QString &value)
    {
        saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~EnvScope()
    {
        for (auto it = saved.crbegin(); it != saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
};

} // namespace

class TestSiteFolder : public QObject {
    Q_OBJECT
    QTemporaryDir m_runtime;

private slots:
    void lookup_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("window"); // else --collect
        for (const char *layout : {"--site", "beside the program", "installed, no user file", "installed, site-wide file",
                                   "installed, program folder writable (as root)", "installed, folder not writable"}) {
            QTest::addRow("%s, window", layout) << QString::fromLatin1(layout) << true;
            QTest::addRow("%s, --collect", layout) << QString::fromLatin1(layout) << false;
        }
    }
    void lookup()
    {
        QFETCH(QString, layout);
        QFETCH(bool, window);
        const bool installed = layout.startsWith(QLatin1String("installed"));
        if (layout == QLatin1String("installed, folder not writable") && ::geteuid() == 0)
            QSKIP("root writes any folder: the row of a program folder not writable needs another user");

        QTemporaryDir t;
        QVERIFY(t.isValid());
        const QString root = t.path();
        const QString home = root + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(home));
        EnvScope env;
        // The embedded engine in this process reads its lock folder once, at the first
        // attachment: every row keeps the one under this process's runtime folder, which
        // outlives the rows' homes, and the isql-fb the rows start finds it too.
        env.set("XDG_RUNTIME_DIR", m_runtime.path());
        env.set("FIREBIRD_LOCK", qEnvironmentVariableIsSet("FIREBIRD_LOCK") ? qEnvironmentVariable("FIREBIRD_LOCK") : QString());
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", QString());
        env.set("XDG_DATA_HOME", QString());
        env.set("XDG_CONFIG_DIRS", root + QStringLiteral("/xdg-a:") + root + QStringLiteral("/xdg-b"));

        // The program's folder, and where its settings and database must be found.
        QString programFolder = root + QStringLiteral("/usr/bin/");
        QString given;
        QString settings = home + QStringLiteral("/.config/movrel_8b/settings.ini");
        QString dbFolder = home + QStringLiteral("/.local/share/movrel_8b/DB");
        QString siteWide;
        QByteArray siteWideContent;
        bool settingsBefore = true;
        if (layout == QLatin1String("--site")) {
            given = root + QStringLiteral("/srv/movrel/");
            settings = given + QStringLiteral("settings.ini");
            dbFolder = given + QStringLiteral("DB");
        } else if (layout == QLatin1String("beside the program")) {
            programFolder = root + QStringLiteral("/access/");
            settings = programFolder + QStringLiteral("settings.ini");
            dbFolder = programFolder + QStringLiteral("DB");
        } else if (layout == QLatin1String("installed, site-wide file")) {
            dbFolder = root + QStringLiteral("/shared/DB");
            siteWide = root + QStringLiteral("/xdg-b/movrel_8b/settings.ini");
            siteWideContent = "; written by the administrator\n[main]\nDB_path=" + QFile::encodeName(dbFolder) + "\n";
            QVERIFY(QDir().mkpath(QFileInfo(siteWide).path()));
            QVERIFY(QDir().mkpath(root + QStringLiteral("/xdg-a/movrel_8b"))); // searched first, holds none
            WriteAll(siteWide, siteWideContent);
            QVERIFY(QFile::setPermissions(siteWide, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        } else if (layout == QLatin1String("installed, folder not writable")) {
            programFolder = root + QStringLiteral("/opt/movrel/");
            settingsBefore = false;
        } else {
            settingsBefore = false; // a first start: no settings.ini anywhere yet
        }
        QVERIFY(QDir().mkpath(programFolder));
        if (!installed) {
            QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
            WriteAll(settings, "[main]\n");
        }

        // The site's database. The window's has a controller of its own, to show it is the
        // one opened; the collection's has none: a collection that lists none has read
        // settings.ini and connected.
        FbTestDb db(dbFolder);
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        if (window)
            db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('0011223344C7', NULL)"));

        const QString program = programFolder + QStringLiteral("movrel_8b");
        if (!window) {
            QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel_8b"), program));
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // A system folder; root may write it all the same.
        const bool writableRow = layout == QLatin1String("installed, program folder writable (as root)");
        if (installed && !writableRow)
            QVERIFY(::chmod(QFile::encodeName(programFolder).constData(), 0555) == 0);
        auto writableAgain = qScopeGuard([&] { ::chmod(QFile::encodeName(programFolder).constData(), 0755); });
        const QStringList programFolderBefore = Listing(programFolder);

        if (window) {
            const SiteFolder site = LocateSite(programFolder, ProgramName(KeyVariant::EightByte), given);
            QCOMPARE(site.settingsFile, settings);
            ModalAnswerer answerer;
            {
                TForm1 form(KeyVariant::EightByte, site);
                form.captureDeviceSource = [] {
                    CaptureDevice eth0{QStringLiteral("eth0"), QStringLiteral("Adapter eth0"), {}};
                    CaptureAddress a;
                    a.family = AF_INET;
                    const quint8 bytes[4] = {192, 168, 1, 10};
                    memcpy(&a.ipv4, bytes, 4);
                    eth0.addresses.append(a);
                    return std::optional<QList<CaptureDevice>>(QList<CaptureDevice>{eth0});
                };
                form.registry = std::make_shared<FixedRegistry>();
                form.FormCreate();
                QCOMPARE(answerer.texts(), QStringList());
                QVERIFY(!form.startupStopped());
                QVERIFY(form.pFIBDatabase12 && form.pFIBDatabase12->isConnected());
                QCOMPARE(form.DBAdvEdit1, dbFolder);
                QCOMPARE(form.controls().edit1->currentText(), QStringLiteral("0011223344C7"));
            }
            // The settings.ini found holds the first start's writes: the interface, and the
            // default database folder unless the site's file names one.
            const QByteArray content = ReadAll(settings);
            QVERIFY2(content.contains("interface=eth0\n"), content.constData());
            QVERIFY2(content.contains("DB_path=" + QFile::encodeName(dbFolder) + "\n"), content.constData());
            if (!siteWide.isEmpty())
                QVERIFY2(content.startsWith(siteWideContent), content.constData());
            QVERIFY(QFileInfo::exists(settings + QStringLiteral(".lock")));
        } else {
            QStringList arguments{QStringLiteral("--collect")};
            if (!given.isEmpty())
                arguments << QStringLiteral("--site") << given;
            const QByteArray before = settingsBefore ? ReadAll(settings) : QByteArray();
            const Run r = RunProgram(program, arguments);
            QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
            QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
            if (installed && siteWide.isEmpty()) {
                // A first start with nothing to copy: nothing to read, and the stop names the
                // file looked for.
                QVERIFY2(r.err.contains(QStringLiteral("Файл настроек не найден.")), qPrintable(r.err));
                QVERIFY2(r.err.contains(settings), qPrintable(r.err));
                QVERIFY(!QFileInfo::exists(settings));
            } else {
                QVERIFY2(r.err.contains(QStringLiteral("В таблице fb_dvs нет ни одного контроллера")), qPrintable(r.err));
                // The collection writes nothing to settings.ini; the site-wide file is copied in.
                QCOMPARE(ReadAll(settings), siteWide.isEmpty() ? before : siteWideContent);
            }
        }

        if (installed) {
            QCOMPARE(ModeOf(QFileInfo(settings).path()), mode_t(0700));
            if (QFileInfo::exists(settings))
                QCOMPARE(ModeOf(settings), mode_t(0600));
            QCOMPARE(Listing(programFolder), programFolderBefore);
        }
        if (!siteWide.isEmpty()) {
            QCOMPARE(ReadAll(siteWide), siteWideContent);
            QCOMPARE(ModeOf(siteWide), mode_t(0444));
        }
    }

    // An installed program whose site-wide settings.ini the operator cannot read at the first
    // start (not yet allowed to): the error, the window, a close. The close writes no user
    // settings.ini, so the next start, with the file readable, copies it in and opens the
    // site's database.
    void firstStartCannotReadTheSiteWideFile()
    {
        QTemporaryDir t;
        QVERIFY(t.isValid());
        const QString root = t.path();
        const QString home = root + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(home));
        EnvScope env;
        env.set("XDG_RUNTIME_DIR", m_runtime.path());
        env.set("FIREBIRD_LOCK", qEnvironmentVariableIsSet("FIREBIRD_LOCK") ? qEnvironmentVariable("FIREBIRD_LOCK") : QString());
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", QString());
        env.set("XDG_DATA_HOME", QString());
        env.set("XDG_CONFIG_DIRS", root + QStringLiteral("/xdg"));
        const QString programFolder = root + QStringLiteral("/usr/bin/");
        QVERIFY(QDir().mkpath(programFolder));
        const QString settings = home + QStringLiteral("/.config/movrel_8b/settings.ini");
        const QString dbFolder = root + QStringLiteral("/shared/DB");
        FbTestDb db(dbFolder);
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('0011223344C7', NULL)"));
        const QString siteWide = root + QStringLiteral("/xdg/movrel_8b/settings.ini");
        const QByteArray siteWideContent = "[main]\nDB_path=" + QFile::encodeName(dbFolder) + "\n";
        // Root reads every file whatever its mode: a folder in the file's place cannot be read
        // either.
        if (::geteuid() == 0) {
            QVERIFY(QDir().mkpath(siteWide));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(siteWide).path()));
            WriteAll(siteWide, siteWideContent);
            QVERIFY(QFile::setPermissions(siteWide, QFileDevice::Permissions()));
        }
        const SiteFolder site = LocateSite(programFolder, ProgramName(KeyVariant::EightByte), QString());
        QCOMPARE(site.settingsFile, settings);
        const auto start = [](TForm1 &form) {
            form.captureDeviceSource = [] {
                CaptureDevice eth0{QStringLiteral("eth0"), QStringLiteral("Adapter eth0"), {}};
                CaptureAddress a;
                a.family = AF_INET;
                const quint8 bytes[4] = {192, 168, 1, 10};
                memcpy(&a.ipv4, bytes, 4);
                eth0.addresses.append(a);
                return std::optional<QList<CaptureDevice>>(QList<CaptureDevice>{eth0});
            };
            form.registry = std::make_shared<FixedRegistry>();
            form.FormCreate();
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
        };

        {
            ModalAnswerer answerer;
            TForm1 form(KeyVariant::EightByte, site);
            start(form);
            QCOMPARE(answerer.boxes.size(), 1);
            QVERIFY2(answerer.boxes.first().text.contains(siteWide), qPrintable(answerer.boxes.first().text));
            // A file that cannot be read is reported and the window stays; a folder in its place
            // (as root) is refused as no file at all and start-up stops. Either way the close
            // must leave no settings.ini behind.
            QCOMPARE(form.startupStopped(), ::geteuid() == 0);
            QVERIFY(form.close());
        }
        QVERIFY2(!QFileInfo::exists(settings), ReadAll(settings).constData());

        if (::geteuid() == 0) {
            QVERIFY(QDir().rmdir(siteWide));
            WriteAll(siteWide, siteWideContent);
        } else {
            QVERIFY(QFile::setPermissions(siteWide, QFileDevice::ReadOwner));
        }
        {
            ModalAnswerer answerer;
            TForm1 form(KeyVariant::EightByte, site);
            start(form);
            QCOMPARE(answerer.texts(), QStringList());
            QVERIFY(form.pFIBDatabase12 && form.pFIBDatabase12->isConnected());
            QCOMPARE(form.DBAdvEdit1, dbFolder);
            QCOMPARE(form.controls().edit1->currentText(), QStringLiteral("0011223344C7"));
            QVERIFY(form.close());
        }
        const QByteArray content = ReadAll(settings);
        QVERIFY2(content.startsWith(siteWideContent), content.constData());
        QVERIFY2(content.contains("interface=eth0\n"), content.constData());
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestSiteFolder)
#include "tst_site_folder.moc"
