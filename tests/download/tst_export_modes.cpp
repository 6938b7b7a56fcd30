// Export files are for their owner: a new one is 0600 whatever the umask, one that is
// replaced keeps its owner and mode. Only the user's own plain file is ever replaced: what
// another user put under the export's name (a file, a pipe, a link swapped in and out) is never
// written into. The same writer serves the window's export button and `--collect --export-dir`;
// both are checked on the operator's path.
#include "app/tform1.h"
#include "base/movrel_error.h"
#include "download/export_file.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Stat {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t ino = 0;
    mode_t type = 0;
    bool operator==(const Stat &o) const
    {
        return exists == o.exists && mode == o.mode && uid == o.uid && gid == o.gid && ino == o.ino && type == o.type;
    }
};

Stat StatOf(const QString &path, bool follow = true)
{
    struct stat st {};
    Stat s;
    const QByteArray name = QFile::encodeName(path);
    if ((follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) == 0)
        s = {true, st.st_mode & 07777, st.st_uid, st.st_gid, st.st_ino, st.st_mode & S_IFMT};
    return s;
}

// Another local user, made for the test and removed after it (root only): the one who plants.
struct OtherUser {
    QString name, why;
    uid_t uid = 0;
    gid_t gid = 0;
    bool ok = false;
    OtherUser()
    {
        if (::geteuid() != 0) {
            why = QStringLiteral("another user can be made by root only");
            return;
        }
        const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"));
        if (useradd.isEmpty()) {
            why = QStringLiteral("useradd is not installed");
            return;
        }
        name = QStringLiteral("mvplant%1").arg(QCoreApplication::applicationPid());
        const int rc = QProcess::execute(useradd, {QStringLiteral("-M"), QStringLiteral("-U"), QStringLiteral("-d"),
                                                   QStringLiteral("/nonexistent"), QStringLiteral("-s"),
                                                   QStringLiteral("/usr/sbin/nologin"), name});
        const passwd *pw = rc == 0 ? ::getpwnam(qPrintable(name)) : nullptr;
        if (!pw) {
            why = QStringLiteral("useradd %1 failed (%2)").arg(name).arg(rc);
            return;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        ok = true;
    }
    ~OtherUser()
    {
        if (ok)
            QProcess::execute(QStandardPaths::findExecutable(QStringLiteral("userdel")), {name});
    }
    // Runs this test program as that user.
    QStringList asUser() const
    {
        return {QStandardPaths::findExecutable(QStringLiteral("setpriv")), QStringLiteral("--reuid=%1").arg(uid),
                QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--clear-groups")};
    }
};

const QStringList kLines = {QStringLiteral("1A0C1408000000000000000101110200"),
                            QStringLiteral("1A0C1409000000000000000102110200")};
const QByteArray kBytes = "1A0C1408000000000000000101110200\r\n1A0C1409000000000000000102110200\r\n";

struct UmaskScope {
    mode_t old;
    explicit UmaskScope(mode_t m) : old(::umask(m)) {}
    ~UmaskScope() { ::umask(old); }
};

// Plays the operator at the save dialog: the folder and the file name, then Save.
struct SaveAs {
    QString folder, name;
    int opened = 0;
    bool operator()(QWidget *w)
    {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog || !dialog->isVisible())
            return false;
        ++opened;
        dialog->setDirectory(folder);
        dialog->selectFile(name);
        static_cast<QDialog *>(dialog)->accept(); // as a click on Save
        return true;
    }
};

} // namespace

class TestExportModes : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_imagePath;
    QByteArray m_expectedExport;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:300"), 11, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        m_imagePath = m_dir.filePath(QStringLiteral("memory.bin"));
        WriteAll(m_imagePath, image);
        for (const ImageEvent &e : EventsOf(image))
            m_expectedExport += e.hex + "\r\n";
        QVERIFY(!m_expectedExport.isEmpty());
        m_other = std::make_unique<OtherUser>();
    }

    // The writer itself: new files under several umasks, replaced files of several modes, a
    // file reached through the operator's own link.
    void writer_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("oldMode"); // -1: no file yet
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("new, umask 022") << 022 << -1 << false << 0600;
        QTest::newRow("new, umask 002") << 002 << -1 << false << 0600;
        QTest::newRow("new, umask 000") << 0 << -1 << false << 0600;
        QTest::newRow("new, umask 077") << 077 << -1 << false << 0600;
        QTest::newRow("replaces ours 0644") << 022 << 0644 << false << 0644;
        QTest::newRow("replaces ours 0640") << 022 << 0640 << false << 0640;
        QTest::newRow("replaces ours 0600 under umask 000") << 0 << 0600 << false << 0600;
        QTest::newRow("replaces 0640 through our link") << 022 << 0640 << true << 0640;
    }
    void writer()
    {
        QFETCH(int, mask);
        QFETCH(int, oldMode);
        QFETCH(bool, throughLink);
        QFETCH(int, expectedMode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("events.txt"));
        const QString chosen = throughLink ? dir.filePath(QStringLiteral("link.txt")) : file;
        if (throughLink)
            QVERIFY(QFile::link(file, chosen));
        Stat before;
        if (oldMode >= 0) {
            WriteAll(file, "old contents\r\n");
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(oldMode)), 0);
            before = StatOf(file);
        }

        {
            UmaskScope maskScope{mode_t(mask)};
            try {
                WriteEventListFile(chosen, kLines);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
        }

        const Stat after = StatOf(file);
        QVERIFY(after.exists);
        QCOMPARE(ReadAll(file), kBytes);
        QCOMPARE(int(after.mode), expectedMode);
        QCOMPARE(after.uid, ::geteuid());
        if (oldMode >= 0)
            QCOMPARE(after.gid, before.gid);
        if (throughLink)
            QCOMPARE(QFileInfo(chosen).symLinkTarget(), file); // the link stays, the file behind it changes
        // No temporary file left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), throughLink ? 2 : 1);
    }

    // Another user planted something under the export's exact name in a folder both may write
    // (a sticky one, a 2770 group folder, an open 0777 one): the export is refused naming the
    // file, and what she planted is not written into, not replaced and not waited on: a pipe
    // with her reader attached receives nothing, one without a reader does not hold the run.
    void plantedNames_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("planted");
        QTest::newRow("0666 file, sticky folder") << 01777 << "file";
        QTest::newRow("pipe with a reader, sticky folder") << 01777 << "fifo reader";
        QTest::newRow("pipe without a reader, sticky folder") << 01777 << "fifo";
        QTest::newRow("0666 file, 2770 group folder") << 02770 << "file";
        QTest::newRow("pipe with a reader, 2770 group folder") << 02770 << "fifo reader";
        QTest::newRow("0666 file, 0777 folder") << 0777 << "file";
    }
    void plantedNames()
    {
        QFETCH(int, folderMode);
        QFETCH(QString, planted);
        if (!m_other || !m_other->ok)
            QSKIP(qPrintable(m_other ? m_other->why : QStringLiteral("no other user")));
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0711), 0);
        const QString folder = top.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, m_other->gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        const QString path = folder + QStringLiteral("/00112233AB03-20261214-160000.txt");
        const QByteArray name = QFile::encodeName(path);
        const QByteArray hers("hers\n");
        if (planted == QLatin1String("file"))
            WriteAll(path, hers);
        else
            QCOMPARE(::mkfifo(name.constData(), 0666), 0);
        QCOMPARE(::chown(name.constData(), m_other->uid, m_other->gid), 0);
        QCOMPARE(::chmod(name.constData(), 0666), 0);
        int reader = -1;
        if (planted == QLatin1String("fifo reader"))
            QVERIFY((reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
        const Stat before = StatOf(path, false);

        QString refused;
        try {
            WriteEventListFile(path, kLines);
        } catch (const MovrelError &e) {
            refused = e.text() + QLatin1Char('\n') + e.detail();
        }
        QVERIFY2(refused.contains(QStringLiteral("Файл \"%1\" не сохранён").arg(path)), qPrintable(refused));
        QVERIFY2(refused.contains(m_other->name), qPrintable(refused)); // the detail names her
        QVERIFY(StatOf(path, false) == before);
        if (planted == QLatin1String("file"))
            QCOMPARE(ReadAll(path), hers);
        if (reader >= 0) {
            char buffer[64];
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            ::close(reader);
            QCOMPARE(got, ssize_t(0)); // no writer ever opened it
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(path).fileName()});
    }

    // A link made and removed at the export's name over and over, pointing at a file of the
    // operator's in a private folder, while exports are written there: the file behind it is
    // never reached, whatever moment the link appears. As root the link is another user's (as
    // an attacker's would be); otherwise the operator's own in the shared folder.
    void linkFlipsNeverReachTheVictim()
    {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0711), 0);
        const QString private_ = top.filePath(QStringLiteral("private"));
        const QString shared = top.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(private_) && QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(private_).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString victim = private_ + QStringLiteral("/victim.txt");
        const QByteArray kept("the operator's own file\n");
        WriteAll(victim, kept);
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        const Stat victimBefore = StatOf(victim);
        const QString path = shared + QStringLiteral("/events.txt");

        QProcess flipper;
        const auto startFlipper = [&](bool asOther) {
            QStringList command = asOther ? m_other->asUser() : QStringList();
            command << QCoreApplication::applicationFilePath() << QStringLiteral("--flip-links") << path << victim;
            flipper.start(command.first(), command.mid(1));
            return flipper.waitForStarted() && flipper.waitForReadyRead(30000)
                && flipper.readLine().trimmed() == QByteArray("ready");
        };
        const bool asOther = m_other && m_other->ok;
        if (!startFlipper(asOther)) {
            // The test program may lie where the other user cannot reach it: the operator's
            // own link in the shared folder is refused by the same rule.
            QVERIFY2(asOther, qPrintable(QString::fromLocal8Bit(flipper.readAllStandardError())));
            qInfo("the other user cannot run this program here (%s): the links are the operator's own",
                  qPrintable(QString::fromLocal8Bit(flipper.readAllStandardError()).trimmed()));
            flipper.waitForFinished();
            QVERIFY(startFlipper(false));
        }

        int written = 0, refused = 0;
        for (int i = 0; i < 40; ++i) {
            try {
                WriteEventListFile(path, kLines);
                ++written;
            } catch (const MovrelError &) {
                ++refused;
            }
            QCOMPARE(ReadAll(victim), kept);
            QVERIFY(StatOf(victim) == victimBefore);
            // The export, when it got the name: ours, a plain file, the whole list. Removed, so
            // that the name is free for the next flips.
            const Stat there = StatOf(path, false);
            if (there.exists && there.type == S_IFREG) {
                QCOMPARE(there.uid, ::geteuid());
                QCOMPARE(int(there.mode), 0600);
                QCOMPARE(ReadAll(path), kBytes);
                QVERIFY(QFile::remove(path));
            }
        }
        flipper.closeWriteChannel();
        QVERIFY(flipper.waitForFinished(60000));
        const QByteArray flips = flipper.readAllStandardOutput().trimmed();
        QCOMPARE(flipper.exitCode(), 0);
        qInfo("%s link flips against 40 exports: %d written, %d refused", flips.constData(), written, refused);
        QVERIFY(flips.toInt() >= 300);
        QCOMPARE(ReadAll(victim), kept);
        QCOMPARE(QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList()); // no temporary left
    }

    // The window: the operator downloads and presses «Экспорт в TXT»; a new file is 0600 under
    // umask 022, an existing one of the operator keeps its 0640.
    void windowExport_data()
    {
        QTest::addColumn<int>("oldMode");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("new file") << -1 << 0600;
        QTest::newRow("replaces a 0640 file") << 0640 << 0640;
    }
    void windowExport()
    {
        QFETCH(int, oldMode);
        QFETCH(int, expectedMode);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const QString path = out.filePath(QStringLiteral("events.txt"));
        if (oldMode >= 0) {
            WriteAll(path, "old contents\r\n");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)), 0);
        }
        UmaskScope maskScope(022);
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f);
        ModalAnswerer answers;
        SaveAs hand{out.path(), QStringLiteral("events.txt")};
        answers.otherModal = std::ref(hand);
        QTest::qWait(20);
        answers.clear();

        CLICK_ON(f.controls().Button2); // the whole download, in its local event loop
        QCOMPARE(answers.texts(), QStringList());
        QVERIFY(f.controls().Button6->isEnabled());
        CLICK_ON(f.controls().Button6);

        QCOMPARE(hand.opened, 1);
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Выполнено")});
        QCOMPARE(ReadAll(path), m_expectedExport);
        QCOMPARE(int(StatOf(path).mode), expectedMode);
    }

    // `--collect --export-dir` as a timer starts it, under umask 022: the export is 0600.
    void collectExport()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        const QString exportDir = site.folder() + QStringLiteral("export");
        QVERIFY(QDir().mkpath(exportDir));
        Run run;
        {
            UmaskScope maskScope(022);
            run = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--export-dir"), exportDir});
        }
        QVERIFY2(run.exitCode == 0, qPrintable(Explain(run)));
        const QStringList exported = QDir(exportDir).entryList(QDir::Files);
        QCOMPARE(exported.size(), 1);
        const QString path = exportDir + QLatin1Char('/') + exported[0];
        QCOMPARE(ReadAll(path), m_expectedExport);
        QCOMPARE(int(StatOf(path).mode), 0600);
        QCOMPARE(StatOf(path).uid, ::geteuid());
    }

    // `--collect --export-dir` into a sticky folder where another user planted, 0666, every
    // name the export could take in the next two minutes: the controller's export fails with
    // a line naming the file, and every planted file is as she left it.
    void collectExportRefusesPlantedNames()
    {
        if (!m_other || !m_other->ok)
            QSKIP(qPrintable(m_other ? m_other->why : QStringLiteral("no other user")));
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir top;
        QVERIFY(top.isValid());
        QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0711), 0);
        const QString exportDir = top.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(exportDir));
        QCOMPARE(::chmod(QFile::encodeName(exportDir).constData(), 01777), 0);
        const QByteArray hers("hers\n");
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = -2; second < 120; ++second) {
            const QString name = exportDir + QLatin1Char('/') + kGood + QLatin1Char('-')
                + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt");
            WriteAll(name, hers);
            QCOMPARE(::chown(QFile::encodeName(name).constData(), m_other->uid, m_other->gid), 0);
            QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0666), 0);
        }
        const QStringList plantedNames = QDir(exportDir).entryList(QDir::Files);
        const Run run = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--export-dir"), exportDir});
        QVERIFY2(run.exitCode == 1, qPrintable(Explain(run))); // this controller failed
        QVERIFY2(run.out.contains(QStringLiteral("Файл \"%1/%2-").arg(exportDir, kGood)) && run.out.contains(QStringLiteral("не сохранён")),
                 qPrintable(Explain(run)));
        QCOMPARE(QDir(exportDir).entryList(QDir::Files | QDir::Hidden), plantedNames);
        for (const QString &name : plantedNames) {
            const Stat st = StatOf(exportDir + QLatin1Char('/') + name, false);
            QCOMPARE(st.uid, m_other->uid);
            QCOMPARE(int(st.mode), 0666);
            QCOMPARE(ReadAll(exportDir + QLatin1Char('/') + name), hers);
        }
    }

    void cleanupTestCase() { m_other.reset(); }

private:
    std::unique_ptr<OtherUser> m_other;
};

int main(int argc, char **argv)
{
    // The other side of linkFlipsNeverReachTheVictim: makes and removes a link at NAME to
    // TARGET until its input closes (and at least 300 times), then prints how many times.
    if (argc == 4 && QByteArray(argv[1]) == "--flip-links") {
        std::printf("ready\n");
        std::fflush(stdout);
        long flips = 0;
        bool inputOpen = true;
        while ((inputOpen || flips < 300) && flips < 5000000) {
            if (::symlink(argv[3], argv[2]) == 0)
                ++flips;
            ::unlink(argv[2]);
            if (inputOpen && flips % 16 == 0) {
                pollfd p{0, POLLIN, 0};
                char c;
                if (::poll(&p, 1, 0) > 0 && ::read(0, &c, 1) <= 0)
                    inputOpen = false;
            }
        }
        std::printf("%ld\n", flips);
        return 0;
    }
    QString why;
    if (!UsePrivateLoopback(&why))
        qInfo("using the machine's loopback (%s)", qPrintable(why));
    QApplication app(argc, argv);
    TestExportModes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_export_modes.moc"
