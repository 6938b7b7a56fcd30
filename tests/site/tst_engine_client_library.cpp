// A client library beside the program is loaded only when no one but root and the user
// could have written it or could swap it before it is loaded.
#include "site/engine_client_library.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uid_t NobodyUid()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

bool MakeFile(const QString &path, mode_t mode, uid_t owner = uid_t(-1))
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("\x7f" "ELF") != 4)
        return false;
    f.close();
    const QByteArray name = QFile::encodeName(path);
    return ::chmod(name.constData(), mode) == 0
        && (owner == uid_t(-1) || ::chown(name.constData(), owner, gid_t(-1)) == 0);
}

// Group write counts when someone else is in the group: nogroup holds nobody. A group of the
// user alone (root's, a user's private group) keeps everyone else out.
bool GiveToOthersGroup(const QString &path)
{
    const group *gr = ::getgrnam("nogroup");
    return gr && ::chown(QFile::encodeName(path).constData(), uid_t(-1), gr->gr_gid) == 0;
}

bool MakeFolder(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0;
}

} // namespace

class TestEngineClientLibrary : public QObject {
    Q_OBJECT
private slots:
    void table_data()
    {
        // The program's folder holds "libfbclient.so": a file, or a link to a file kept in a
        // folder "lib" beside it. Modes of the file and of the folder that holds the real file.
        QTest::addColumn<QString>("kind");     // file, link, link-to-link, dangling, folder, missing
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("otherOwner"); // the real file belongs to another user (root: nobody)
        QTest::addColumn<int>("folderMode");  // of the folder holding the real file
        QTest::addColumn<bool>("usable");
        QTest::newRow("ours 0644") << "file" << 0644 << false << 0755 << true;
        QTest::newRow("ours 0755") << "file" << 0755 << false << 0755 << true;
        QTest::newRow("ours 0600") << "file" << 0600 << false << 0700 << true;
        QTest::newRow("ours, group-writable 0664") << "file" << 0664 << false << 0755 << false;
        QTest::newRow("ours, writable by others 0646") << "file" << 0646 << false << 0755 << false;
        QTest::newRow("ours 0666") << "file" << 0666 << false << 0755 << false;
        QTest::newRow("another user's 0644") << "file" << 0644 << true << 0755 << false;
        QTest::newRow("ours 0644 in a group-writable folder") << "file" << 0644 << false << 0775 << false;
        QTest::newRow("ours 0644 in a folder open to all") << "file" << 0644 << false << 0777 << false;
        QTest::newRow("ours 0644 in a sticky folder open to all") << "file" << 0644 << false << 01777 << true;
        QTest::newRow("link to ours 0644") << "link" << 0644 << false << 0755 << true;
        QTest::newRow("link to link to ours 0644") << "link-to-link" << 0644 << false << 0755 << true;
        QTest::newRow("link to a group-writable file") << "link" << 0664 << false << 0755 << false;
        QTest::newRow("link to another user's file") << "link" << 0644 << true << 0755 << false;
        QTest::newRow("link into a folder open to all") << "link" << 0644 << false << 0777 << false;
        QTest::newRow("dangling link") << "dangling" << 0644 << false << 0755 << false;
        QTest::newRow("a folder of that name") << "folder" << 0755 << false << 0755 << false;
        QTest::newRow("missing") << "missing" << 0644 << false << 0755 << false;
    }
    void table()
    {
        QFETCH(QString, kind);
        QFETCH(int, fileMode);
        QFETCH(bool, otherOwner);
        QFETCH(int, folderMode);
        QFETCH(bool, usable);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");

        QTemporaryDir program;
        QVERIFY(program.isValid());
        const QString beside = program.filePath(QStringLiteral("libfbclient.so"));
        const QString lib = program.filePath(QStringLiteral("lib"));
        const QString real = lib + QStringLiteral("/libfbclient.so.2");
        const uid_t owner = otherOwner ? NobodyUid() : uid_t(-1);
        if (kind == QLatin1String("file")) {
            // The file beside the program; the program's folder plays the holding folder.
            QVERIFY(MakeFile(beside, mode_t(fileMode), owner));
            QCOMPARE(::chmod(QFile::encodeName(program.path()).constData(), mode_t(folderMode)), 0);
        } else if (kind == QLatin1String("link") || kind == QLatin1String("link-to-link")) {
            QVERIFY(MakeFolder(lib, 0700));
            QVERIFY(MakeFile(real, mode_t(fileMode), owner));
            QCOMPARE(::chmod(QFile::encodeName(lib).constData(), mode_t(folderMode)), 0);
            if (kind == QLatin1String("link")) {
                QVERIFY(QFile::link(real, beside));
            } else {
                QVERIFY(QFile::link(real, program.filePath(QStringLiteral("libfbclient.so.2"))));
                QVERIFY(QFile::link(QStringLiteral("libfbclient.so.2"), beside)); // relative, as installed
            }
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(real, beside));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(MakeFolder(beside, mode_t(fileMode)));
        }

        const QString holder = kind == QLatin1String("file") ? program.path() : lib;
        const QString file = kind == QLatin1String("file") ? beside : real;
        if (((fileMode & 020) && QFileInfo::exists(file)) || ((folderMode & 020) && QFileInfo::exists(holder))) {
            if (::geteuid() != 0)
                QSKIP("giving a file to a group of other users needs root");
            if (fileMode & 020)
                QVERIFY(GiveToOthersGroup(file));
            if (folderMode & 020)
                QVERIFY(GiveToOthersGroup(holder));
        }
        QCOMPARE(ClientLibraryBesideProgramUsable(beside), usable);
        QCOMPARE(::chmod(QFile::encodeName(program.path()).constData(), 0700), 0); // let the guard remove it
    }

    // The system's own client library, reached through its links, passes; nothing at all does not.
    void systemLibraryPasses()
    {
        const QString system = QStringLiteral("/usr/lib/x86_64-linux-gnu/libfbclient.so.2");
        if (!QFile::exists(system))
            QSKIP("libfbclient2 is not installed here");
        QVERIFY(ClientLibraryBesideProgramUsable(system));
        QVERIFY(!ClientLibraryBesideProgramUsable(QString()));
    }
};

QTEST_GUILESS_MAIN(TestEngineClientLibrary)
#include "tst_engine_client_library.moc"
