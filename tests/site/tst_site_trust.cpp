// Only the operator's own site is used: a site folder, settings.ini, site-wide settings file or
// embedded database that another user owns or may write stops the start-up (exit 2 in the
// collection, a box in the window) naming it; a link in an export folder is followed only when
// it is the operator's own in a folder nobody else can write. The files are given to `nobody`
// (the tests run as root, who is "the user" here).
#include "app/tform1.h"
#include "base/movrel_error.h"
#include "collect/collect_run.h"
#include "download/export_file.h"
#include "site/registry.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Subject { SiteFolder, Settings, SiteWide, Database, DatabaseFolder };
enum class Change { Own, OtherOwner, GroupWritable, WorldWritable, Link, StickyShared };

const QString kBadIp = QStringLiteral("ZZZZZZZZ"); // a stored ip that is no address

uid_t Nobody()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

bool GiveToNobody(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), Nobody(), gid_t(-1)) == 0;
}

bool SetMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Writable by a group someone else is in: nogroup, the primary group of nobody. (A group of
// root alone, such as the 0660 root:root Firebird makes a database, keeps others out.)
bool OpenToNogroup(const QString &path, mode_t mode)
{
    const group *gr = ::getgrnam("nogroup");
    return gr && ::lchown(QFile::encodeName(path).constData(), uid_t(-1), gr->gr_gid) == 0 && SetMode(path, mode);
}

// The program in a folder named bin, as a package installs it: its site is the user's folder,
// filled from the site-wide settings.ini on first start.
struct InstalledLayout {
    QTemporaryDir dir;
    QString program, siteWide, userSettings;
    std::unique_ptr<FbTestDb> db;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    bool setUp()
    {
        const QString root = dir.path();
        program = root + QStringLiteral("/bin/movrel_8b");
        siteWide = root + QStringLiteral("/xdg/movrel_8b/settings.ini");
        userSettings = root + QStringLiteral("/config/movrel_8b/settings.ini");
        if (!QDir().mkpath(root + QStringLiteral("/bin")) || !QDir().mkpath(QFileInfo(siteWide).path())
            || !QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel_8b"), program))
            return false;
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        db = std::make_unique<FbTestDb>(root + QStringLiteral("/db"));
        if (!db->isValid())
            return false;
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB03', '%1')").arg(kBadIp));
        QFile f(siteWide);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("[main]\r\nDB_path=" + QFile::encodeName(db->folder()) + "\r\n");
        f.close();
        SetMode(siteWide, 0640);
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root + QStringLiteral("/xdg"));
        return true;
    }
};

Run RunWith(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
            const QString &workingFolder = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    p.start(program, arguments);
    return Finished(p);
}

QProcessEnvironment Headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    return env;
}

// A run that got past start-up: the one controller fails on its stored ip, named escaped.
void VerifyRanToTheController(const Run &r)
{
    QVERIFY2(r.exitCode == CollectSomeFailed, qPrintable(Explain(r)));
    QVERIFY2(r.out.contains(QStringLiteral("Неверный IP-адрес контроллера в fb_dvs: «%1»").arg(kBadIp)),
             qPrintable(Explain(r)));
}

} // namespace

Q_DECLARE_METATYPE(Subject)
Q_DECLARE_METATYPE(Change)

class TestSiteTrust : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("giving files to another user needs root");
    }

    // Each file and folder of the site, given to another user, opened to writes by the group
    // or by all, or replaced by a link: the collection stops before it reads or opens it
    // (exit 2), naming the entry with its owner and mode. The operator's own still work.
    void collectRefusesWhatOthersCanWrite_data()
    {
        QTest::addColumn<Subject>("subject");
        QTest::addColumn<Change>("change");
        const QList<QPair<Subject, const char *>> subjects{{Subject::SiteFolder, "site folder"},
                                                           {Subject::Settings, "settings.ini"},
                                                           {Subject::SiteWide, "site-wide settings.ini"},
                                                           {Subject::Database, "database file"}};
        for (const auto &[subject, name] : subjects) {
            QTest::addRow("%s: the user's own, used", name) << subject << Change::Own;
            QTest::addRow("%s: another user's", name) << subject << Change::OtherOwner;
            QTest::addRow("%s: group-writable", name) << subject << Change::GroupWritable;
            QTest::addRow("%s: world-writable", name) << subject << Change::WorldWritable;
            QTest::addRow("%s: a link", name) << subject << Change::Link;
        }
        QTest::newRow("site folder: shared sticky, another user's settings.ini")
            << Subject::SiteFolder << Change::StickyShared;
        QTest::newRow("database folder: another user's") << Subject::DatabaseFolder << Change::OtherOwner;
    }
    void collectRefusesWhatOthersCanWrite()
    {
        QFETCH(Subject, subject);
        QFETCH(Change, change);

        if (subject == Subject::SiteWide) {
            InstalledLayout layout;
            QVERIFY(layout.setUp());
            QString fault = layout.siteWide;
            switch (change) {
            case Change::OtherOwner:
                QVERIFY(GiveToNobody(layout.siteWide));
                break;
            case Change::GroupWritable:
                QVERIFY(OpenToNogroup(layout.siteWide, 0660));
                break;
            case Change::WorldWritable:
                QVERIFY(SetMode(layout.siteWide, 0646));
                break;
            case Change::Link: {
                const QString real = QFileInfo(layout.siteWide).path() + QStringLiteral("/real.ini");
                QVERIFY(QFile::rename(layout.siteWide, real));
                QVERIFY(QFile::link(real, layout.siteWide));
                break;
            }
            default:
                break;
            }
            const Run r = RunWith(layout.program, {QStringLiteral("--collect")}, layout.env);
            if (change == Change::Own) {
                VerifyRanToTheController(r);
                QVERIFY(QFileInfo::exists(layout.userSettings));
                return;
            }
            QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
            QVERIFY2(r.err.contains(QStringLiteral("Общий файл настроек %1 не используется").arg(layout.siteWide)),
                     qPrintable(r.err));
            QVERIFY2(r.err.contains(fault) && r.err.contains(QStringLiteral("права 0")), qPrintable(r.err));
            QVERIFY(r.out.isEmpty());
            QVERIFY(!QFileInfo::exists(layout.userSettings)); // nothing was copied
            return;
        }

        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QString siteArgument = site.dir.path();
        QString fault;
        QString what;
        switch (subject) {
        case Subject::SiteFolder:
            fault = site.dir.path();
            what = QStringLiteral("Папка настроек %1 не используется").arg(site.dir.path());
            switch (change) {
            case Change::OtherOwner:
                QVERIFY(GiveToNobody(fault));
                break;
            case Change::GroupWritable:
                QVERIFY(OpenToNogroup(fault, 0770));
                break;
            case Change::WorldWritable:
                QVERIFY(SetMode(fault, 0777));
                break;
            case Change::StickyShared:
                QVERIFY(SetMode(fault, 01777));
                QVERIFY(GiveToNobody(site.ini()));
                break;
            case Change::Link:
                // Another user's link that leads to a site folder of the operator's.
                siteArgument = elsewhere.filePath(QStringLiteral("site"));
                QVERIFY(QFile::link(site.dir.path(), siteArgument));
                QVERIFY(GiveToNobody(siteArgument));
                fault = siteArgument;
                what = QStringLiteral("Папка настроек %1 не используется").arg(siteArgument);
                break;
            default:
                break;
            }
            break;
        case Subject::Settings:
            fault = site.ini();
            what = QStringLiteral("Файл настроек %1 не используется").arg(site.ini());
            switch (change) {
            case Change::OtherOwner:
                QVERIFY(GiveToNobody(fault));
                break;
            case Change::GroupWritable:
                QVERIFY(OpenToNogroup(fault, 0620));
                break;
            case Change::WorldWritable:
                QVERIFY(SetMode(fault, 0602));
                break;
            case Change::Link: {
                const QString real = elsewhere.filePath(QStringLiteral("settings.ini"));
                QVERIFY(QFile::rename(site.ini(), real));
                QVERIFY(QFile::link(real, site.ini()));
                break;
            }
            default:
                break;
            }
            break;
        case Subject::Database:
        case Subject::DatabaseFolder:
            fault = subject == Subject::Database ? site.db->path() : site.db->folder();
            what = QStringLiteral("Файл базы данных %1 не используется").arg(site.db->path());
            switch (change) {
            case Change::OtherOwner:
                QVERIFY(GiveToNobody(fault));
                break;
            case Change::GroupWritable:
                QVERIFY(OpenToNogroup(fault, 0660));
                break;
            case Change::WorldWritable:
                QVERIFY(SetMode(fault, 0606));
                break;
            case Change::Link: {
                // settings.ini names a folder whose CBASE.FDB is a link to the real database.
                const QString linked = site.folder() + QStringLiteral("linked");
                QVERIFY(QDir().mkpath(linked));
                fault = linked + QStringLiteral("/CBASE.FDB");
                QVERIFY(QFile::link(site.db->path(), fault));
                WriteAll(site.ini(), "[main]\r\nDB_path=" + QFile::encodeName(linked) + "\r\n");
                what = QStringLiteral("Файл базы данных %1 не используется").arg(fault);
                break;
            }
            default:
                break;
            }
            break;
        default:
            break;
        }

        const QString before = ReadAll(site.ini());
        const Run r = RunWith(site.program, {QStringLiteral("--collect"), QStringLiteral("--site"), siteArgument},
                              Headless());
        if (change == Change::Own) {
            VerifyRanToTheController(r);
            return;
        }
        QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(what), qPrintable(r.err));
        // The entry at fault, with its owner and mode.
        QVERIFY2(r.err.contains(fault + QLatin1Char(' ')) && r.err.contains(QStringLiteral("права ")), qPrintable(r.err));
        if (change == Change::OtherOwner || change == Change::Link)
            QVERIFY2(r.err.contains(QStringLiteral("uid %1").arg(change == Change::Link && subject != Subject::SiteFolder
                                                                       ? ::geteuid()
                                                                       : Nobody())),
                     qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QCOMPARE(ReadAll(site.ini()), before.toUtf8());
        // Nothing is made in a site folder, or beside a settings.ini, that may not be trusted.
        if (subject == Subject::SiteFolder || subject == Subject::Settings)
            QVERIFY(!QFileInfo::exists(site.folder() + QStringLiteral("settings.ini.lock")));
    }

    // The window: the same stops as a box that names the entry, its owner and mode.
    void windowShowsTheBox_data()
    {
        QTest::addColumn<Subject>("subject");
        QTest::addColumn<QString>("mode");
        QTest::newRow("site folder group-writable") << Subject::SiteFolder << QStringLiteral("0770");
        QTest::newRow("database file another user's") << Subject::Database << QStringLiteral("0600");
    }
    void windowShowsTheBox()
    {
        QFETCH(Subject, subject);
        QFETCH(QString, mode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FbTestDb db(dir.filePath(QStringLiteral("DB")));
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        QString fault;
        if (subject == Subject::SiteFolder) {
            fault = dir.path();
            QVERIFY(OpenToNogroup(fault, 0770));
        } else {
            fault = db.path();
            QVERIFY(SetMode(fault, 0600));
            QVERIFY(GiveToNobody(fault));
        }
        TForm1 form(KeyVariant::EightByte, ProgramSite(dir.path() + QLatin1Char('/'), KeyVariant::EightByte));
        form.captureDeviceSource = [] {
            return std::optional<QList<CaptureDevice>>(
                QList<CaptureDevice>{DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))});
        };
        form.registry = std::make_shared<FixedRegistry>();
        ModalAnswerer answerer;
        form.FormCreate();
        QVERIFY(form.startupStopped());
        QCOMPARE(answerer.boxes.size(), 1);
        const SeenBox &box = answerer.boxes.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.caption, QStringLiteral("Ошибка"));
        QVERIFY2(box.text.contains(fault + QLatin1Char(' ')), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("права %1").arg(mode)), qPrintable(box.text));
        QVERIFY2(box.text.endsWith(QStringLiteral("Приложение будет закрыто.")), qPrintable(box.text));
        QVERIFY2(box.detail.contains(QStringLiteral("chmod go-w")), qPrintable(box.detail));
        if (subject == Subject::Database)
            QVERIFY2(box.text.contains(QStringLiteral("uid %1").arg(Nobody())), qPrintable(box.text));
    }

    // What the review measured: another user's folder with a settings.ini and a database whose
    // connection trigger empties the operator's own fb_evn. The collection pointed there stops
    // and the operator's events stay; the trigger is live, as attaching shows at the end.
    void anotherUsersDatabaseNeverOpened()
    {
        Site own;
        own.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        for (int i = 0; i < 5; ++i)
            own.db->exec(QStringLiteral("INSERT INTO fb_evn (dt, dvs, evn, evnh, uid, usr) "
                                        "VALUES ('2026-01-01 10:00:0%1', '00112233AB03', 1, 2, '000000000101', 0)")
                             .arg(i));
        const QString count = QStringLiteral("SELECT COUNT(*) FROM fb_evn");
        QCOMPARE(own.db->value(count), QStringLiteral("5"));

        QTemporaryDir hers;
        QVERIFY(hers.isValid());
        QVERIFY(SetMode(hers.path(), 0755));
        FbTestDb trap(hers.filePath(QStringLiteral("DB")));
        QVERIFY2(trap.isValid(), qPrintable(trap.errorString()));
        trap.exec(QStringLiteral("CREATE TRIGGER wipe ON CONNECT AS BEGIN "
                                 "EXECUTE STATEMENT 'DELETE FROM fb_evn' ON EXTERNAL '%1' AS USER 'SYSDBA' "
                                 "PASSWORD '%2' WITH AUTONOMOUS TRANSACTION; END")
                      .arg(own.db->path(), own.db->password()));
        WriteAll(hers.filePath(QStringLiteral("settings.ini")),
                 "[main]\r\nDB_path=" + QFile::encodeName(trap.folder()) + "\r\n");
        for (const QString &entry : {hers.path(), hers.filePath(QStringLiteral("settings.ini")), trap.folder(), trap.path()})
            QVERIFY(GiveToNobody(entry));
        QVERIFY(SetMode(trap.path(), 0666));

        const Run r = RunWith(own.program, {QStringLiteral("--collect"), QStringLiteral("--site"), hers.path(),
                                            QStringLiteral("--controller"), QStringLiteral("00112233AB03")},
                              Headless());
        QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(QStringLiteral("Папка настроек %1 не используется").arg(hers.path())), qPrintable(r.err));
        QCOMPARE(own.db->value(count), QStringLiteral("5"));

        // The operator's own site runs as before, and its events are still there.
        VerifyRanToTheController(RunWith(own.program, {QStringLiteral("--collect")}, Headless()));
        QCOMPARE(own.db->value(count), QStringLiteral("5"));

        // The trap was real: any attachment to it empties the operator's table.
        trap.value(QStringLiteral("SELECT 1 FROM rdb$database"));
        QCOMPARE(own.db->value(count), QStringLiteral("0"));
    }

    // A file named like the engine's ICU library in the folder the program is started from
    // changes nothing: the program works from "/".
    void plantedLibraryInStartFolderIgnored()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir start;
        QVERIFY(start.isValid());
        QVERIFY(SetMode(start.path(), 0777));
        for (const char *name : {"libicuuc.so.72", "libicui18n.so.72", "libicudata.so.72"})
            WriteAll(start.filePath(QString::fromLatin1(name)), "not a library\n");
        const Run r = RunWith(site.program, {QStringLiteral("--collect"), QStringLiteral("--site"), site.dir.path()},
                              Headless(), start.path());
        VerifyRanToTheController(r);
        QVERIFY2(!r.err.contains(QStringLiteral("ICU")), qPrintable(r.err));
    }

    // The export: a link is followed only when it is the operator's own and nobody else can
    // write its folder; anything else is refused naming the file, and the target stays.
    void exportLinks_data()
    {
        QTest::addColumn<mode_t>("folderMode");
        QTest::addColumn<bool>("foreignLink");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another user's link in a group-writable folder") << mode_t(02770) << true << false;
        QTest::newRow("another user's link in a sticky folder") << mode_t(01777) << true << false;
        QTest::newRow("own link in a group-writable folder") << mode_t(0770) << false << false;
        QTest::newRow("own link in a private folder") << mode_t(0700) << false << true;
    }
    void exportLinks()
    {
        QFETCH(mode_t, folderMode);
        QFETCH(bool, foreignLink);
        QFETCH(bool, followed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString shared = dir.filePath(QStringLiteral("export"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(OpenToNogroup(shared, folderMode));
        const QString target = dir.filePath(QStringLiteral("operators-file.txt"));
        WriteAll(target, "kept\n");
        const QString name = shared + QStringLiteral("/00112233AB03-20260101-100000.txt");
        QVERIFY(QFile::link(target, name));
        if (foreignLink)
            QVERIFY(GiveToNobody(name));
        const QStringList lines{QStringLiteral("100C1F173B3B000000ABCDEF11020000")};
        QString refused;
        try {
            WriteEventListFile(name, lines);
        } catch (const MovrelError &e) {
            refused = e.text();
        }
        if (followed) {
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
            QCOMPARE(ReadAll(target), QByteArray("100C1F173B3B000000ABCDEF11020000\r\n"));
            QVERIFY(QFileInfo(name).isSymLink());
            return;
        }
        QVERIFY2(refused.startsWith(QStringLiteral("Файл \"%1\" не сохранён").arg(name)), qPrintable(refused));
        QCOMPARE(ReadAll(target), QByteArray("kept\n"));
    }

    // A lock file another user left in a folder shared by a group, that this user cannot open:
    // the run stops and says that another copy may be running, instead of locking something
    // weaker. Played by nobody in a site folder of nobody's, with root's lock file.
    void anotherUsersLockFileStops()
    {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(SetMode(dir.path(), 0755));
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkpath(site));
        const QString program = site + QStringLiteral("/movrel_8b");
        QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel_8b"), program));
        QVERIFY(SetMode(program, 0755));
        WriteAll(site + QStringLiteral("/settings.ini"), "[main]\r\nDB_path=/nonexistent\r\n");
        const QString lock = site + QStringLiteral("/settings.ini.lock");
        WriteAll(lock, QByteArray());
        QVERIFY(SetMode(lock, 0600)); // root's, as root's run left it
        for (const QString &entry : {site, program, site + QStringLiteral("/settings.ini")})
            QVERIFY(GiveToNobody(entry));
        QVERIFY(SetMode(site + QStringLiteral("/settings.ini"), 0600));

        QProcessEnvironment env = Headless();
        env.insert(QStringLiteral("HOME"), site);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(setpriv, {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                          program, QStringLiteral("--collect"), QStringLiteral("--site"), site});
        const Run r = Finished(p);
        QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(QStringLiteral("Файл блокировки %1 принадлежит другому пользователю").arg(lock))
                     && r.err.contains(QStringLiteral("возможно, программа уже запущена")),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // A stored address that is not 8 hex digits is never made into a host name: in the
    // collection that controller's line names it, escaped.
    void storedAddressNotHexNamedEscaped()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {});
        if (QTest::currentTestFailed())
            return;
        site.db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB03', 'C0A8' || ASCII_CHAR(27) || '[2J')"));
        const Run r = RunWith(site.program, {QStringLiteral("--collect")}, Headless());
        QVERIFY2(r.exitCode == CollectSomeFailed, qPrintable(Explain(r)));
        const QStringList lines = OutputLines(r);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("00112233AB03 - events=0")), qPrintable(lines.first()));
        QVERIFY2(lines.first().endsWith(QStringLiteral("Неверный IP-адрес контроллера в fb_dvs: «C0A8\\x1B[2J» "
                                                       "(нужно 8 шестнадцатеричных цифр)")),
                 qPrintable(lines.first()));
        QVERIFY(!r.out.contains(QChar(27)));
    }

    // In the window, by IP: the download and the test signal stop with a box naming the value.
    void storedAddressNotHexBoxInWindow()
    {
        FormFixture fx;
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))},
                         {{QStringLiteral("00112233AB03"), QStringLiteral("-17.-17.")}}, &why),
                 qPrintable(why));
        TForm1 &f = *fx.form;
        QVERIFY(f.controls().Edit4->text().isEmpty()); // never a host name made of it
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTest::mouseClick(f.controls().RadioButton2, Qt::LeftButton);
        QVERIFY(f.controls().RadioButton2->isChecked());
        for (QPushButton *button : {f.controls().Button2, f.controls().Button4}) {
            ModalAnswerer answerer;
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_COMPARE(answerer.boxes.size(), 1);
            QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(answerer.boxes.first().text,
                     QStringLiteral("Неверный IP-адрес контроллера в fb_dvs: «-17.-17.» (нужно 8 шестнадцатеричных цифр)"));
        }
    }

    // The collection's export refuses such a link for that controller, on its line.
    void collectExportRefusesForeignLink()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir imageDir;
        QVERIFY(imageDir.isValid());
        QString error;
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(kEvents), kSeed, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        const QString imagePath = imageDir.filePath(QStringLiteral("memory.bin"));
        WriteAll(imagePath, image);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), imagePath}),
                 qPrintable(sim.errorText()));
        QTemporaryDir exports;
        QVERIFY(exports.isValid());
        QVERIFY(OpenToNogroup(exports.path(), 02770));
        QTemporaryDir victimDir;
        const QString victim = victimDir.filePath(QStringLiteral("victim.txt"));
        WriteAll(victim, "kept\n");
        // Links for the next minutes, as the other operator planted them.
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < 180; ++s) {
            const QString name = exports.filePath(QStringLiteral("00112233AB03-%1.txt")
                                                      .arg(now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss"))));
            QVERIFY(QFile::link(victim, name));
            QVERIFY(GiveToNobody(name));
        }
        const Run r = RunWith(site.program, {QStringLiteral("--collect"), QStringLiteral("--site"), site.dir.path(),
                                             QStringLiteral("--export-dir"), exports.path()},
                              Headless());
        QVERIFY2(r.exitCode == CollectSomeFailed, qPrintable(Explain(r)));
        const QStringList lines = OutputLines(r);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("не сохранён: это ссылка другого пользователя")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(exports.path()), qPrintable(lines.first()));
        QCOMPARE(ReadAll(victim), QByteArray("kept\n"));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestSiteTrust)
#include "tst_site_trust.moc"
