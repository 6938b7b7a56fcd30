// The lock that keeps one copy of the program per site folder, without a window.
#include "site/instance_lock.h"
#include "support/read_only.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <sys/stat.h>

class TestInstanceLock : public QObject {
    Q_OBJECT
private slots:
    // Where the lock is taken, and that a second taker in the folder is told it is held.
    void whereTaken_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<bool>("lockFileIsLink");
        QTest::addColumn<bool>("oldLockFile"); // one of ours left readable by all
        QTest::addColumn<QString>("lockedFile"); // empty: no lock could be taken
        QTest::newRow("writable folder") << false << false << false << false << "settings.ini.lock";
        QTest::newRow("read-only folder with settings.ini") << true << true << false << false << "settings.ini";
        QTest::newRow("read-only folder without settings.ini") << true << false << false << false << "";
        QTest::newRow("lock file name is a link") << false << true << true << false << "settings.ini";
        QTest::newRow("lock file readable by all") << false << true << false << true << "settings.ini.lock";
        QTest::newRow("read-only folder, lock file readable by all") << true << true << false << true << "settings.ini.lock";
    }
    void whereTaken()
    {
        QFETCH(bool, readOnlyFolder);
        QFETCH(bool, withSettings);
        QFETCH(bool, lockFileIsLink);
        QFETCH(bool, oldLockFile);
        QFETCH(QString, lockedFile);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        if (withSettings) {
            QFile f(folder + QStringLiteral("settings.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString elsewhere = folder + QStringLiteral("elsewhere");
        if (lockFileIsLink)
            QVERIFY(QFile::link(elsewhere, InstanceLock::lockFilePath(folder)));
        if (oldLockFile) {
            QFile f(InstanceLock::lockFilePath(folder));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(::chmod(QFile::encodeName(f.fileName()).constData(), 0644) == 0);
        }

        std::optional<ReadOnly> guard;
        if (readOnlyFolder) {
            guard.emplace(dir.path());
            REQUIRE_READ_ONLY(*guard);
        }

        InstanceLock first;
        InstanceLock second;
        if (lockedFile.isEmpty()) {
            QCOMPARE(first.acquire(folder), InstanceLock::State::Unavailable);
            QVERIFY(!first.errorText().isEmpty());
            return;
        }
        QCOMPARE(first.acquire(folder), InstanceLock::State::Held);
        QCOMPARE(first.path(), folder + lockedFile);
        if (lockedFile == QLatin1String("settings.ini.lock")) {
            // It may sit beside a settings.ini that holds the database password.
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(first.path()).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        }
        QCOMPARE(second.acquire(folder), InstanceLock::State::HeldByOther);
        QVERIFY(!QFile::exists(elsewhere)); // a link is never followed to make a file
        first.release();
        QCOMPARE(second.acquire(folder), InstanceLock::State::Held);
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instance_lock.moc"
