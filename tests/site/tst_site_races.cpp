// The file checked is the file used. Access lists count whatever the owning group is; a member
// named only in the group database counts; a database folder missing in a shared sticky folder
// is made by the program for itself, or refused when someone else's is there; a failed local
// attach never reaches 127.0.0.1:3050; and another user who renames her folder in and out of
// the database path, or a settings.ini swapped for another after the check, never wins. Needs
// root: files are given to other users (nobody, and a user the test makes and removes).
#include "collect/collect_run.h"
#include "support/collect_site.h"
#include "support/private_loopback_main.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QString kBadIp = QStringLiteral("ZZZZZZZZ");  // the operator's controller: a stored ip that is no address
const QString kHerIp = QStringLiteral("YYYYYYYY");  // the controller of a database someone else prepared

uid_t Nobody()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

gid_t Nogroup()
{
    const group *gr = ::getgrnam("nogroup");
    return gr ? gr->gr_gid : gid_t(65534);
}

QByteArray Name(const QString &path)
{
    return QFile::encodeName(path);
}

bool Give(const QString &path, uid_t uid, gid_t gid = gid_t(-1))
{
    return ::lchown(Name(path).constData(), uid, gid) == 0;
}

QProcessEnvironment Headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    return env;
}

Run Collect(const Site &site, const QString &siteFolder)
{
    QProcess p;
    p.setProcessEnvironment(Headless());
    p.start(site.program, {QStringLiteral("--collect"), QStringLiteral("--site"), siteFolder});
    return Finished(p);
}

// A named entry of an access list: the kernel's tag (2 a user, 8 a group), its rights, its id.
struct Named {
    quint16 tag;
    quint16 perm;
    quint32 id;
};

// Writes system.posix_acl_access as setfacl would: the mode's own entries, `named` and a mask.
int SetAccessList(const QString &path, const QList<Named> &named, quint16 mask)
{
    struct stat st {};
    if (::stat(Name(path).constData(), &st) != 0)
        return errno;
    QByteArray acl;
    const auto put = [&acl](quint16 tag, quint16 perm, quint32 id) {
        const quint8 bytes[8] = {quint8(tag), quint8(tag >> 8), quint8(perm), quint8(perm >> 8),
                                 quint8(id), quint8(id >> 8), quint8(id >> 16), quint8(id >> 24)};
        acl.append(reinterpret_cast<const char *>(bytes), 8);
    };
    acl.append("\x02\0\0\0", 4);
    put(0x01, (st.st_mode >> 6) & 7, ~0u);
    for (const Named &n : named)
        if (n.tag == 0x02)
            put(n.tag, n.perm, n.id);
    put(0x04, (st.st_mode >> 3) & 7, ~0u);
    for (const Named &n : named)
        if (n.tag == 0x08)
            put(n.tag, n.perm, n.id);
    put(0x10, mask, ~0u);
    put(0x20, st.st_mode & 7, ~0u);
    return ::setxattr(Name(path).constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) == 0
        ? 0
        : errno;
}

// A user and a group of the test's own, removed again however the test ends.
struct TestAccount {
    QString user, group;
    bool made = false;
    static bool run(const QStringList &command)
    {
        QProcess p;
        p.start(command.first(), command.mid(1));
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool make()
    {
        const QString tag = QString::number(::getpid());
        user = QStringLiteral("mvrt") + tag;
        group = QStringLiteral("mvrg") + tag;
        made = run({QStringLiteral("groupadd"), group})
            && run({QStringLiteral("useradd"), QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-g"),
                    QStringLiteral("users"), QStringLiteral("-G"), group, user});
        return made;
    }
    ~TestAccount()
    {
        if (!user.isEmpty())
            run({QStringLiteral("userdel"), user});
        if (!group.isEmpty())
            run({QStringLiteral("groupdel"), group});
    }
};

// A database someone else prepared in her own folder, holding her controller.
struct HerDatabase {
    std::unique_ptr<FbTestDb> db;
    bool setUp(const QString &folder)
    {
        db = std::make_unique<FbTestDb>(folder);
        if (!db->isValid())
            return false;
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB03', '%1')").arg(kHerIp));
        return Give(db->path(), Nobody()) && Give(folder, Nobody());
    }
};

// Flips names as user `uid` until killed: rename(a, b) and back, or, with `exchange`, swaps
// the two names at once. Counts its flips in `*flips` (memory shared with the test).
pid_t StartFlipper(const QString &a, const QString &b, uid_t uid, bool exchange, volatile long *flips)
{
    const QByteArray from = Name(a), to = Name(b);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(Nogroup(), Nogroup(), Nogroup()) != 0
                               || ::setresuid(uid, uid, uid) != 0))
        ::_exit(3);
    for (long i = 0; i < 100000000; ++i) {
        if (exchange) {
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
        } else {
            ::rename(from.constData(), to.constData());
            ::usleep(50);
            ::rename(to.constData(), from.constData());
        }
        *flips = i + 1;
        ::usleep(50);
    }
    ::_exit(0);
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

class TestSiteRaces : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("giving files to other users needs root");
    }

    // Each shape of a write grant in an access list, on the site folder, settings.ini and the
    // database with its folder: another user, or a group someone else is in, refused whatever
    // the owning group; the user's own entry, a group of root alone, or a grant the mask takes
    // away, used.
    void accessLists_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<quint16>("tag");
        QTest::addColumn<quint32>("id");
        QTest::addColumn<quint16>("mask");
        QTest::addColumn<QString>("refusedFor"); // empty: used
        const quint32 nobody = Nobody(), nogroup = Nogroup();
        for (const char *subject : {"site folder", "settings.ini", "database folder", "database file"}) {
            const QString s = QString::fromLatin1(subject);
            QTest::addRow("%s: another user may write", subject)
                << s << quint16(0x02) << nobody << quint16(7) << QStringLiteral("пользователю nobody по списку доступа");
            QTest::addRow("%s: a group with another member may write", subject)
                << s << quint16(0x08) << nogroup << quint16(7) << QStringLiteral("группе nogroup по списку доступа");
        }
        QTest::newRow("settings.ini: the user's own entry") << QStringLiteral("settings.ini") << quint16(0x02)
                                                            << quint32(0) << quint16(7) << QString();
        QTest::newRow("site folder: a group of root alone") << QStringLiteral("site folder") << quint16(0x08)
                                                            << quint32(0) << quint16(7) << QString();
        QTest::newRow("settings.ini: another user's grant masked to reading")
            << QStringLiteral("settings.ini") << quint16(0x02) << nobody << quint16(4) << QString();
    }
    void accessLists()
    {
        QFETCH(QString, subject);
        QFETCH(quint16, tag);
        QFETCH(quint32, id);
        QFETCH(quint16, mask);
        QFETCH(QString, refusedFor);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        const QString path = subject == QLatin1String("site folder") ? site.dir.path()
            : subject == QLatin1String("settings.ini")                ? site.ini()
            : subject == QLatin1String("database folder")             ? site.db->folder()
                                                                      : site.db->path();
        // root:root, closed to the group and to others by its mode, as finding it shows.
        QVERIFY(Give(path, 0, 0));
        QVERIFY(::chmod(Name(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644) == 0);
        if (const int err = SetAccessList(path, {{tag, quint16(6 | (QFileInfo(path).isDir() ? 1 : 0)), id}}, mask))
            QSKIP(qPrintable(QStringLiteral("no access lists here: %1").arg(QString::fromLocal8Bit(strerror(err)))));

        const Run r = Collect(site, site.dir.path());
        if (refusedFor.isEmpty()) {
            QVERIFY2(r.exitCode == CollectSomeFailed, qPrintable(Explain(r)));
            QVERIFY2(r.out.contains(kBadIp), qPrintable(Explain(r)));
            return;
        }
        QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(path + QStringLiteral(" — в ")) && r.err.contains(refusedFor)
                     && r.err.contains(QStringLiteral("владелец root (uid 0)")) && r.err.contains(QStringLiteral("setfacl")),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // A group whose other member is named only in the group database (her primary group is
    // another): its write bit lets her write, so the site folder is refused.
    void memberNamedOnlyInGroupFile()
    {
        TestAccount account;
        QVERIFY2(account.make(), "groupadd/useradd failed");
        const group *gr = ::getgrnam(account.group.toLocal8Bit().constData());
        QVERIFY(gr);
        const gid_t gid = gr->gr_gid; // the next lookup reuses getgrnam's record
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(Give(site.dir.path(), 0, gid));
        QVERIFY(::chmod(Name(site.dir.path()).constData(), 0770) == 0);
        const Run r = Collect(site, site.dir.path());
        QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(QStringLiteral("группе %1").arg(account.group)), qPrintable(r.err));
    }

    // DB_path (or --site) names a folder missing in a shared sticky folder: the program makes
    // it, 0700 and its own, and then attaches nothing there but by the engine; a listener on
    // 127.0.0.1:3050 hears nothing. Someone else's folder found there instead is refused.
    void missingFolderInStickyFolder_data()
    {
        QTest::addColumn<bool>("siteFolder");
        QTest::addColumn<bool>("planted");
        QTest::newRow("database folder, missing: made private") << false << false;
        QTest::newRow("database folder, another user's there: refused") << false << true;
        QTest::newRow("site folder, missing: made private") << true << false;
        QTest::newRow("site folder, another user's there: refused") << true << true;
    }
    void missingFolderInStickyFolder()
    {
        QFETCH(bool, siteFolder);
        QFETCH(bool, planted);
        QTcpServer listener;
        if (!listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 3050))
            QSKIP("127.0.0.1:3050 is taken: this test needs a loopback of its own");
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString shared = top.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(::chmod(Name(shared).constData(), 01777) == 0);
        const QString missing = shared + QStringLiteral("/op1db");
        HerDatabase hers;
        if (planted)
            QVERIFY(hers.setUp(missing));
        if (!siteFolder)
            WriteAll(site.ini(), "[main]\r\nDB_path=" + Name(missing) + "\r\n");
        else if (planted)
            WriteAll(missing + QStringLiteral("/settings.ini"), "[main]\r\nDB_path=" + Name(missing) + "\r\n");

        const Run r = Collect(site, siteFolder ? missing : site.dir.path());
        QVERIFY2(r.exitCode == CollectCouldNotStart, qPrintable(Explain(r)));
        QVERIFY2(!r.out.contains(kHerIp), qPrintable(Explain(r)));
        struct stat st {};
        QCOMPARE(::lstat(Name(missing).constData(), &st), 0);
        if (planted) {
            QVERIFY2(r.err.contains(QStringLiteral("%1 — принадлежит другому пользователю").arg(missing))
                         && r.err.contains(QStringLiteral("uid %1").arg(Nobody())),
                     qPrintable(r.err));
            QCOMPARE(st.st_uid, Nobody());
        } else {
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_uid, ::geteuid());
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            // The site folder has no settings.ini; the database folder no database.
            QVERIFY2(r.err.contains(siteFolder ? QStringLiteral("settings.ini") : missing), qPrintable(r.err));
        }
        QVERIFY(!listener.waitForNewConnection(200));
        QVERIFY(!listener.hasPendingConnections());
    }

    // The races, bounded: another user renames her folder (her database inside) in and out of
    // the missing DB_path while the operator's collection starts again and again; and the
    // site's settings.ini is swapped for another user's (naming her database) while it starts.
    // Neither ever reaches her database.
    void racesNeverWon_data()
    {
        QTest::addColumn<bool>("settingsSwap");
        QTest::newRow("database folder renamed in and out") << false;
        QTest::newRow("settings.ini swapped") << true;
    }
    void racesNeverWon()
    {
        QFETCH(bool, settingsSwap);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB03"), kBadIp}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QVERIFY(::chmod(Name(top.path()).constData(), 0755) == 0); // she reaches the shared folder
        const QString shared = top.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(::chmod(Name(shared).constData(), 01777) == 0);
        const QString herFolder = shared + QStringLiteral("/hers");
        HerDatabase hers;
        QVERIFY(hers.setUp(herFolder));
        const QString target = shared + QStringLiteral("/op1db");
        auto *flips = static_cast<volatile long *>(
            ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        QVERIFY(flips != MAP_FAILED);
        *flips = 0;
        pid_t flipper = -1;
        // The settings.ini swapped in names a database nobody else can write, but not the
        // site's: only a read of a file that was not judged could reach it.
        std::unique_ptr<FbTestDb> other;
        if (settingsSwap) {
            other = std::make_unique<FbTestDb>(site.folder() + QStringLiteral("other"));
            QVERIFY(other->isValid());
            other->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB03', '%1')").arg(kHerIp));
            const QString herIni = site.folder() + QStringLiteral("hers.ini");
            WriteAll(herIni, "[main]\r\nDB_path=" + Name(other->folder()) + "\r\n");
            QVERIFY(Give(herIni, Nobody()));
            QVERIFY(::chmod(Name(herIni).constData(), 0666) == 0);
            flipper = StartFlipper(site.ini(), herIni, ::geteuid(), true, flips);
        } else {
            WriteAll(site.ini(), "[main]\r\nDB_path=" + Name(target) + "\r\n");
            flipper = StartFlipper(herFolder, target, Nobody(), false, flips);
        }
        QVERIFY(flipper > 0);
        int refused = 0, ran = 0;
        const int runs = 24;
        for (int i = 0; i < runs; ++i) {
            const Run r = Collect(site, site.dir.path());
            if (r.out.contains(kHerIp)) {
                Stop(flipper);
                QFAIL(qPrintable(QStringLiteral("run %1 reached her database:\n%2").arg(i).arg(Explain(r))));
            }
            // A run on the operator's own settings goes on to the operator's controller.
            if (r.exitCode == CollectSomeFailed && r.out.contains(kBadIp))
                ++ran;
            else
                ++refused;
            // The program's own folder, made in a free moment, shuts her out: take it away again.
            ::rmdir(Name(target).constData());
        }
        Stop(flipper);
        qInfo("%d runs against %ld flips: %d stopped, %d ran on the operator's own database, none on hers", runs,
              long(*flips), refused, ran);
        QVERIFY(*flips > runs); // the flipper really ran
        ::munmap(const_cast<long *>(flips), sizeof(long));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestSiteRaces)
#include "tst_site_races.moc"
