// settings.ini on a Linux disk: modes and owners, a full disk, a read-only folder, files that
// must not be read.
#include "base/movrel_error.h"
#include "site/settings_ini.h"

#include "support/file_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/time.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/read_only.h"

namespace {
// The return value of ::stat is ignored, so a path that cannot be stat'ed yields an all-zero
// struct; an inode compared that way reads as 0.
struct stat Stat(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Runs `write` under a file-size limit of `limit` bytes (0: none), as a full disk would cut it.
template <class F>
void UnderSizeLimit(rlim_t limit, F &&write)
{
    // A limit of 0 runs the write with no limit at all.
    if (limit == 0)
        return write();
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the default action
    // ending the test process; the handler is set before the limit drops and restored only after
    // it is raised again.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops and the hard limit stays as saved, so the later setrlimit back to
    // `saved` needs no privilege.
    small.rlim_cur = limit;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    write();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
}
} // namespace

// Test slots run in declaration order, each with its own temporary folder, and each calls
// settings.ini's WriteSetting and ReadSetting directly; catching MovrelError turns a refused read
// or write into text the test can compare.
class TestSettingsIniFile : public QObject {
    Q_OBJECT
private slots:
    // SettingsFilePath joins the folder, given with its trailing slash, and "settings.ini". A
    // first write creates the file with its section, and a second key is added without losing the
    // first.
    void newFileForOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = SettingsFilePath(dir.path() + '/');
        QCOMPARE(path, dir.path() + "/settings.ini");
        WriteSetting(path, "main", "interface", "enp3s0");
        QCOMPARE(ReadAll(path), QByteArray("[main]\ninterface=enp3s0\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the permission bits are compared: a new file must be read and written by its owner
        // alone.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        WriteSetting(path, "main", "DB_path", "/x/DB");
        QCOMPARE(ReadSetting(path, "main", "DB_path", "-"), QString("/x/DB"));
        QCOMPARE(ReadSetting(path, "main", "interface", "-"), QString("enp3s0"));
    }

    // The file already exists with CRLF line ends and a wider mode that the write must leave
    // unchanged.
    void existingFileKeepsPermissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        WriteAll(path, "[main]\r\nDB_pass=\r\n");
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                           | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(path, perms));
        WriteSetting(path, "main", "interface", "lo");
        QCOMPARE(QFile::permissions(path), perms);
        // The new key is appended after the last one in its section, and it keeps the file's CRLF
        // ends rather than using plain "\n".
        QCOMPARE(ReadAll(path), QByteArray("[main]\r\nDB_pass=\r\ninterface=lo\r\n"));
    }

    // A write cut short by the disk (here a file-size limit) raises, and the old file stays.
    void shortWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        WriteSetting(ini, QStringLiteral("main"), QStringLiteral("DB_path"), QStringLiteral("/srv/db"));
        QFile before(ini);
        QVERIFY(before.open(QIODevice::ReadOnly));
        // The old bytes are read before the limit is lowered, so the file can be checked byte for
        // byte afterwards.
        const QByteArray old = before.readAll();
        before.close();

        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // A 3000-byte value against a 512-byte soft limit guarantees that the rewrite cannot
        // finish.
        small.rlim_cur = 512;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool raised = false;
        try {
            WriteSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), QString(3000, QLatin1Char('x')));
        } catch (const MovrelError &) {
            raised = true;
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(raised);
        QFile after(ini);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), old);
        // Only settings.ini may remain in the folder: a failed write leaves no partial or
        // temporary file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.ini")});
    }

    // A settings.ini the operator may write, in a folder where no file can be made (an
    // installed layout): a new value goes in over the old bytes, the same value writes
    // nothing, and a write cut short leaves the old bytes and says so, naming the file.
    void writableFileInReadOnlyFolder_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("limit"); // file-size limit in bytes, 0 for none
        // An empty expected value reuses `old` in the checks below, since every row starts from
        // the same bytes.
        QTest::addColumn<QByteArray>("expected"); // empty: the old bytes, untouched
        QTest::addColumn<bool>("fails");
        QTest::newRow("longer value") << "enp3s0" << 0 << QByteArray("[main]\r\ninterface=enp3s0\r\nDB_path=/srv/db\r\n") << false;
        QTest::newRow("shorter value") << "e" << 0 << QByteArray("[main]\r\ninterface=e\r\nDB_path=/srv/db\r\n") << false;
        // Writing "eth0" over "eth0" must not touch the file, and the modification time check
        // below proves it.
        QTest::newRow("same value") << "eth0" << 0 << QByteArray() << false;
        QTest::newRow("cut short by the file size limit") << QString(3000, QLatin1Char('x')) << 512 << QByteArray() << true;
    }
    void writableFileInReadOnlyFolder()
    {
        QFETCH(QString, value);
        QFETCH(int, limit);
        QFETCH(QByteArray, expected);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        const QByteArray old("[main]\r\ninterface=eth0\r\nDB_path=/srv/db\r\n");
        WriteAll(ini, old);
        // An old time stamp, so that any write shows.
        const QDateTime stamp(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        {
            // The QFile is closed at the end of this block, so the stamp is set before the inode
            // is read and the folder is locked.
            QFile f(ini);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        // The write must go into this same inode, because a read-only folder allows no new file to
        // be renamed over it.
        const ino_t inode = Stat(ini).st_ino;

        ReadOnly guard(dir.path());
        REQUIRE_READ_ONLY(guard);
        QString error;
        UnderSizeLimit(rlim_t(limit), [&] {
            try {
                WriteSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), value);
            } catch (const MovrelError &e) {
                error = e.text();
            }
        });
        // A failure must carry the Russian report with the quoted path; QVERIFY2 prints the actual
        // text when it does not match.
        if (fails)
            QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать файл настроек \"%1\": ").arg(ini)), qPrintable(error));
        else
            QCOMPARE(error, QString());
        QCOMPARE(ReadAll(ini), expected.isEmpty() ? old : expected);
        QCOMPARE(Stat(ini).st_ino, inode);
        // Only the "same value" row is both unchanged and successful, and only there must the 2001
        // stamp survive.
        if (expected.isEmpty() && !fails) // nothing written at all
            QCOMPARE(QFileInfo(ini).fileTime(QFileDevice::FileModificationTime).toUTC(), stamp);
        // Hidden is included so that a leftover dot-file would also break the expected single
        // entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.ini")});
    }

    // Only a regular file of at most 1 MiB is read; anything else, and a file that cannot be
    // read, raises a Russian report naming the file, and a write leaves it alone.
    void notReadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("2 MiB file") << "big";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("folder") << "folder";
        QTest::newRow("no read permission") << "unreadable";
    }
    void notReadable()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        if (kind == "big") {
            // The payload is 2 MiB plus a header, well over the 1 MiB cap on what is read.
            WriteAll(ini, "[main]\ninterface=eth0\n;" + QByteArray(2 * 1024 * 1024, 'x') + "\n");
        } else if (kind == "zero") {
            // A symlink to /dev/zero is not a regular file and would give endless bytes if it were
            // read.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), ini));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(ini));
        } else {
            // Root ignores permission bits, so an unreadable file cannot be made for it.
            if (::geteuid() == 0)
                QSKIP("root reads any file");
            WriteAll(ini, "[main]\ninterface=eth0\n");
            // The mode is set to owner-write alone: the file can still be written but no longer
            // read.
            QVERIFY(QFile::setPermissions(ini, QFileDevice::WriteOwner));
        }
        const QString prefix = QStringLiteral("Не удалось прочитать файл настроек \"%1\": ").arg(ini);
        QString readError, writeError;
        try {
            ReadSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), QStringLiteral("default"));
        } catch (const MovrelError &e) {
            readError = e.text();
        }
        // The state is recorded after the failed read, so only what the write does is compared.
        const QFileInfo before(ini);
        const ino_t inode = Stat(ini).st_ino;
        try {
            WriteSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), QStringLiteral("eth1"));
        } catch (const MovrelError &e) {
            writeError = e.text();
        }
        QVERIFY2(readError.startsWith(prefix), qPrintable(readError));
        QVERIFY2(writeError.startsWith(prefix), qPrintable(writeError));
        const QFileInfo after(ini);
        // A write must neither replace the link with a file, change the size, nor swap the inode.
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.size(), before.size());
        QCOMPARE(Stat(ini).st_ino, inode);
        // The broad filter lists links, folders and special entries too, so any stray object of
        // any kind would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("settings.ini")});
    }

    // A run as root rewrites another user's settings.ini and leaves it theirs, mode and all.
    void ownerAndModeKept()
    {
        // Only root can hand a file to another uid with chown.
        if (::geteuid() != 0)
            QSKIP("needs root to hand a file to another user");
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        WriteAll(ini, "[main]\ninterface=eth0\n");
        // The file goes to uid and gid 65534, not root's own, so keeping the owner is visible
        // after root rewrites it.
        QCOMPARE(::chown(QFile::encodeName(ini).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(ini).constData(), 0640), 0);
        WriteSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), QStringLiteral("eth1"));
        QCOMPARE(ReadAll(ini), QByteArray("[main]\ninterface=eth1\n"));
        const struct stat st = Stat(ini);
        QCOMPARE(st.st_uid, uid_t(65534));
        QCOMPARE(st.st_gid, gid_t(65534));
        // 07777 also covers the setuid, setgid and sticky bits, so none may be gained by the
        // rewrite.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }
};

// Builds a main that runs this class's slots with no GUI application.
QTEST_GUILESS_MAIN(TestSettingsIniFile)
#include "tst_settings_ini_file.moc"
