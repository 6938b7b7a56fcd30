// The embedded engine's lock folder: which folder is picked, what is created, what is
// narrowed and what is refused, and FIREBIRD_LOCK set only for a folder that may be used.
#include "site/engine_lock_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

uid_t OwnerOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_uid;
}

bool IsLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool MakeFolder(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0;
}

void RestoreVariable(const char *name, const QByteArray &old)
{
    if (old.isNull())
        qunsetenv(name);
    else
        qputenv(name, old);
}

uid_t NobodyUid()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

enum class Setup {
    Absent,
    Ours0700,
    Ours0755,
    Ours0750,
    Ours0770,
    Ours1777,
    AnotherUsers,
    LinkToOurFolder,
    DanglingLink,
    PlainFile,
    MovrelIsLink,
    MovrelAnotherUsers,
    MovrelWritableByOthers,
};
enum class Outcome { Used, Narrowed, Refused };

} // namespace
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Outcome)

class TestEngineLockFolder : public QObject {
    Q_OBJECT
private slots:
    // {absent, ours 0700, ours 0755, another user's, a link} and their neighbours, under
    // $XDG_RUNTIME_DIR. Narrowing an existing folder of ours is safe when no one else could
    // write into it: what it holds was put there by this user. One that others may write is
    // refused, as links may be waiting in it.
    void table_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("detailPart");
        QTest::newRow("absent: created") << Setup::Absent << Outcome::Used << QString();
        QTest::newRow("ours 0700: used") << Setup::Ours0700 << Outcome::Used << QString();
        QTest::newRow("ours 0755: narrowed") << Setup::Ours0755 << Outcome::Narrowed << QString();
        QTest::newRow("ours 0750: narrowed") << Setup::Ours0750 << Outcome::Narrowed << QString();
        QTest::newRow("ours 0770: refused") << Setup::Ours0770 << Outcome::Refused
                                            << QStringLiteral("могут писать другие пользователи (права 0770)");
        QTest::newRow("ours 1777: refused") << Setup::Ours1777 << Outcome::Refused
                                            << QStringLiteral("могут писать другие пользователи (права 1777)");
        QTest::newRow("another user's: refused") << Setup::AnotherUsers << Outcome::Refused
                                                 << QStringLiteral("принадлежит другому пользователю");
        QTest::newRow("a link to a folder of ours: refused") << Setup::LinkToOurFolder << Outcome::Refused
                                                             << QStringLiteral("символическая ссылка");
        QTest::newRow("a dangling link: refused") << Setup::DanglingLink << Outcome::Refused
                                                  << QStringLiteral("символическая ссылка");
        QTest::newRow("a file: refused") << Setup::PlainFile << Outcome::Refused << QStringLiteral("не папка");
        QTest::newRow("movrel/ is a link: refused") << Setup::MovrelIsLink << Outcome::Refused
                                                    << QStringLiteral("символическая ссылка");
        QTest::newRow("movrel/ another user's: refused") << Setup::MovrelAnotherUsers << Outcome::Refused
                                                         << QStringLiteral("принадлежит другому пользователю");
        QTest::newRow("movrel/ writable by others: refused") << Setup::MovrelWritableByOthers << Outcome::Refused
                                                             << QStringLiteral("могут писать другие пользователи");
    }
    void table()
    {
        QFETCH(Setup, setup);
        QFETCH(Outcome, outcome);
        QFETCH(QString, detailPart);
        if ((setup == Setup::AnotherUsers || setup == Setup::MovrelAnotherUsers) && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");

        QTemporaryDir runtime;
        QTemporaryDir elsewhere;
        QVERIFY(runtime.isValid() && elsewhere.isValid());
        const QString movrel = runtime.path() + QStringLiteral("/movrel");
        const QString lock = movrel + QStringLiteral("/firebird");
        const QString target = elsewhere.path() + QStringLiteral("/target");
        const QByteArray lockName = QFile::encodeName(lock);
        if (setup != Setup::Absent && setup != Setup::MovrelIsLink)
            QVERIFY(MakeFolder(movrel, setup == Setup::MovrelWritableByOthers ? 0777 : 0700));
        switch (setup) {
        case Setup::Absent:
            break;
        case Setup::Ours0700:
            QVERIFY(MakeFolder(lock, 0700));
            break;
        case Setup::Ours0755:
            QVERIFY(MakeFolder(lock, 0755));
            break;
        case Setup::Ours0750:
            QVERIFY(MakeFolder(lock, 0750));
            break;
        case Setup::Ours0770:
            QVERIFY(MakeFolder(lock, 0770));
            break;
        case Setup::Ours1777:
            QVERIFY(MakeFolder(lock, 01777));
            break;
        case Setup::AnotherUsers:
            QVERIFY(MakeFolder(lock, 0700));
            QCOMPARE(::chown(lockName.constData(), NobodyUid(), gid_t(-1)), 0);
            break;
        case Setup::LinkToOurFolder:
            QVERIFY(MakeFolder(target, 0700));
            QVERIFY(QFile::link(target, lock));
            break;
        case Setup::DanglingLink:
            QVERIFY(QFile::link(target, lock));
            break;
        case Setup::PlainFile: {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly));
            break;
        }
        case Setup::MovrelIsLink:
            QVERIFY(MakeFolder(target, 0700));
            QVERIFY(QFile::link(target, movrel));
            break;
        case Setup::MovrelAnotherUsers:
            QCOMPARE(::chown(QFile::encodeName(movrel).constData(), NobodyUid(), gid_t(-1)), 0);
            break;
        case Setup::MovrelWritableByOthers:
            break;
        }
        const bool lockWasLink = IsLink(lock);
        const mode_t modeBefore = ModeOf(lock);

        const EngineLockFolder result = PrepareEngineLockFolder(runtime.path(), elsewhere.path());

        QCOMPARE(result.folder, lock);
        if (outcome == Outcome::Refused) {
            QVERIFY2(!result.usable(), "refused");
            QCOMPARE(result.stopText,
                     QStringLiteral("Не удалось подготовить папку блокировок базы данных (%1). Приложение будет закрыто.")
                         .arg(lock));
            QVERIFY2(result.detail.contains(detailPart), qPrintable(result.detail));
            QVERIFY(!result.narrowed);
            // Nothing was changed: a link stays a link, a folder keeps its mode, nothing is made
            // where a link points.
            QCOMPARE(IsLink(lock), lockWasLink);
            QCOMPARE(ModeOf(lock), modeBefore);
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/firebird")));
            if (setup == Setup::DanglingLink)
                QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QVERIFY2(result.usable(), qPrintable(result.detail));
        QVERIFY(result.stopText.isEmpty());
        QCOMPARE(result.narrowed, outcome == Outcome::Narrowed);
        QVERIFY(QFileInfo(lock).isDir());
        QVERIFY(!IsLink(lock));
        QCOMPARE(ModeOf(lock), mode_t(0700));
        QCOMPARE(OwnerOf(lock), ::geteuid());
        // The folder above it is left as it was, or made for this user alone.
        QCOMPARE(OwnerOf(movrel), ::geteuid());
        QCOMPARE(ModeOf(movrel) & 022, mode_t(0));
    }

    // Created under a umask that would leave the folder open (000) or unusable (077 keeps it
    // 0700 anyway): the lock folder is 0700 either way, and a new folder is not "narrowed".
    void newFolderIs0700WhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 277") << 0277;
    }
    void newFolderIs0700WhateverTheUmask()
    {
        QFETCH(int, mask);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const mode_t old = ::umask(mode_t(mask));
        const EngineLockFolder result = PrepareEngineLockFolder(runtime.path(), QString());
        ::umask(old);
        QVERIFY2(result.usable(), qPrintable(result.detail));
        QVERIFY(!result.narrowed);
        QCOMPARE(ModeOf(result.folder), mode_t(0700));
    }

    // Which base is used: $XDG_RUNTIME_DIR when it is a folder of this user, else ~/.cache
    // (made 0700 when missing).
    void base_data()
    {
        QTest::addColumn<QString>("runtimeKind");
        QTest::addColumn<bool>("cacheExists");
        QTest::addColumn<bool>("underRuntime");
        QTest::newRow("runtime folder of ours") << "ours" << false << true;
        QTest::newRow("no runtime folder set, ~/.cache missing") << "unset" << false << false;
        QTest::newRow("no runtime folder set, ~/.cache present") << "unset" << true << false;
        QTest::newRow("runtime folder missing") << "missing" << false << false;
        QTest::newRow("runtime folder relative") << "relative" << false << false;
        QTest::newRow("runtime folder another user's") << "nobody" << false << false;
    }
    void base()
    {
        QFETCH(QString, runtimeKind);
        QFETCH(bool, cacheExists);
        QFETCH(bool, underRuntime);
        if (runtimeKind == QLatin1String("nobody") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir runtime, home;
        QVERIFY(runtime.isValid() && home.isValid());
        QString runtimeDir = runtime.path();
        if (runtimeKind == QLatin1String("unset"))
            runtimeDir.clear();
        else if (runtimeKind == QLatin1String("missing"))
            runtimeDir += QStringLiteral("/gone");
        else if (runtimeKind == QLatin1String("relative"))
            runtimeDir = QStringLiteral("run/user");
        else if (runtimeKind == QLatin1String("nobody"))
            QCOMPARE(::chown(QFile::encodeName(runtimeDir).constData(), NobodyUid(), gid_t(-1)), 0);
        if (cacheExists)
            QVERIFY(MakeFolder(home.path() + QStringLiteral("/.cache"), 0755));

        const EngineLockFolder result = PrepareEngineLockFolder(runtimeDir, home.path());

        QVERIFY2(result.usable(), qPrintable(result.detail));
        const QString expected = (underRuntime ? runtime.path() : home.path() + QStringLiteral("/.cache"))
            + QStringLiteral("/movrel/firebird");
        QCOMPARE(result.folder, expected);
        QVERIFY(QFileInfo(expected).isDir());
        QCOMPARE(ModeOf(expected), mode_t(0700));
        if (!underRuntime) {
            QVERIFY(!QFileInfo::exists(runtime.path() + QStringLiteral("/movrel")));
            // ~/.cache made for this user alone; one that was there keeps its mode.
            QCOMPARE(ModeOf(home.path() + QStringLiteral("/.cache")), mode_t(cacheExists ? 0755 : 0700));
        }
    }

    // The engine gets a path without links: ~/.cache on another disk (a link of the user's
    // own) is resolved, and that place must be safe too.
    void baseThroughALinkIsResolved()
    {
        QTemporaryDir home, disk;
        QVERIFY(home.isValid() && disk.isValid());
        QVERIFY(MakeFolder(disk.path() + QStringLiteral("/cache"), 0700));
        QVERIFY(QFile::link(disk.path() + QStringLiteral("/cache"), home.path() + QStringLiteral("/.cache")));
        const EngineLockFolder result = PrepareEngineLockFolder(QString(), home.path());
        QVERIFY2(result.usable(), qPrintable(result.detail));
        QCOMPARE(result.folder, disk.path() + QStringLiteral("/cache/movrel/firebird"));
        QCOMPARE(ModeOf(result.folder), mode_t(0700));
    }

    // A base inside a folder others may write (not sticky): they could rename it away and put
    // a folder of theirs in its place after the check.
    void baseReplaceableByOthersIsRefused()
    {
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777))); // 0777, no sticky bit
        const QString runtime = shared.path() + QStringLiteral("/run");
        QVERIFY(MakeFolder(runtime, 0700));
        const EngineLockFolder result = PrepareEngineLockFolder(runtime, QString());
        QVERIFY(!result.usable());
        QCOMPARE(result.folder, runtime + QStringLiteral("/movrel/firebird"));
        QVERIFY2(result.detail.contains(shared.path()) && result.detail.contains(QStringLiteral("могут писать")),
                 qPrintable(result.detail));
        QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("/movrel")));
    }

    // FIREBIRD_LOCK follows the folder when it may be used, whatever it said before, and is
    // left alone when the program is about to stop.
    void setsFirebirdLock()
    {
        QTemporaryDir runtime, home;
        QVERIFY(runtime.isValid() && home.isValid());
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldHome = qgetenv("HOME"), oldLock = qgetenv("FIREBIRD_LOCK");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("FIREBIRD_LOCK", "/tmp/firebird");

        const EngineLockFolder used = UsePrivateEngineLockFolder();
        QVERIFY2(used.usable(), qPrintable(used.detail));
        QCOMPARE(qEnvironmentVariable("FIREBIRD_LOCK"), runtime.path() + QStringLiteral("/movrel/firebird"));

        // Now the folder is opened up by someone: refused, and the variable not set to it.
        QVERIFY(QFile::setPermissions(used.folder, QFileDevice::Permissions(0x7777)));
        qputenv("FIREBIRD_LOCK", "untouched");
        const EngineLockFolder refused = UsePrivateEngineLockFolder();
        QVERIFY(!refused.usable());
        QCOMPARE(qgetenv("FIREBIRD_LOCK"), QByteArray("untouched"));

        RestoreVariable("XDG_RUNTIME_DIR", oldRuntime);
        RestoreVariable("HOME", oldHome);
        RestoreVariable("FIREBIRD_LOCK", oldLock);
    }
};

QTEST_GUILESS_MAIN(TestEngineLockFolder)
#include "tst_engine_lock_folder.moc"
