// Export files are for their owner: a new one is 0600 whatever the umask, one that is
// replaced keeps its owner and mode. The same writer serves the window's export button and
// `--collect --export-dir`; both are checked on the operator's path.
#include "app/tform1.h"
#include "download/export_file.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Stat {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

Stat StatOf(const QString &path)
{
    struct stat st {};
    Stat s;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        s = {true, st.st_mode & 07777, st.st_uid, st.st_gid};
    return s;
}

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
    }

    // The writer itself: new files under several umasks, replaced files of several modes and
    // owners, a file reached through the operator's own link.
    void writer_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("oldMode"); // -1: no file yet
        QTest::addColumn<bool>("oldIsNobodys");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("new, umask 022") << 022 << -1 << false << false << 0600;
        QTest::newRow("new, umask 002") << 002 << -1 << false << false << 0600;
        QTest::newRow("new, umask 000") << 0 << -1 << false << false << 0600;
        QTest::newRow("new, umask 077") << 077 << -1 << false << false << 0600;
        QTest::newRow("replaces ours 0644") << 022 << 0644 << false << false << 0644;
        QTest::newRow("replaces ours 0640") << 022 << 0640 << false << false << 0640;
        QTest::newRow("replaces ours 0600 under umask 000") << 0 << 0600 << false << false << 0600;
        QTest::newRow("replaces another user's 0640") << 022 << 0640 << true << false << 0640;
        QTest::newRow("replaces another user's 0664") << 022 << 0664 << true << false << 0664;
        QTest::newRow("replaces 0640 through our link") << 022 << 0640 << false << true << 0640;
    }
    void writer()
    {
        QFETCH(int, mask);
        QFETCH(int, oldMode);
        QFETCH(bool, oldIsNobodys);
        QFETCH(bool, throughLink);
        QFETCH(int, expectedMode);
        if (oldIsNobodys && ::geteuid() != 0)
            QSKIP("a file of another user needs root to be made");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("events.txt"));
        const QString chosen = throughLink ? dir.filePath(QStringLiteral("link.txt")) : file;
        if (throughLink)
            QVERIFY(QFile::link(file, chosen));
        Stat before;
        if (oldMode >= 0) {
            WriteAll(file, "old contents\r\n");
            const QByteArray name = QFile::encodeName(file);
            if (oldIsNobodys) {
                const passwd *nobody = ::getpwnam("nobody");
                const group *nogroup = ::getgrnam("nogroup");
                QVERIFY(nobody && nogroup);
                QCOMPARE(::chown(name.constData(), nobody->pw_uid, nogroup->gr_gid), 0);
            }
            QCOMPARE(::chmod(name.constData(), mode_t(oldMode)), 0);
            before = StatOf(file);
        }

        {
            UmaskScope maskScope(mode_t(mask));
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
        if (oldMode >= 0) {
            QCOMPARE(after.uid, before.uid);
            QCOMPARE(after.gid, before.gid);
        } else {
            QCOMPARE(after.uid, ::geteuid());
        }
        if (throughLink)
            QCOMPARE(QFileInfo(chosen).symLinkTarget(), file); // the link stays, the file behind it changes
        // No temporary file left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), throughLink ? 2 : 1);
    }

    // An operator replacing another operator's export in a shared folder: the owner cannot
    // be kept by renaming, so the file is written over in place, keeping owner and mode.
    // Played by `nobody` against root's file.
    void anotherUsersFileWrittenInPlace()
    {
        if (::geteuid() != 0)
            QSKIP("switching to another user needs root");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        if (!QFileInfo(QCoreApplication::applicationFilePath()).isExecutable())
            QSKIP("the test program cannot be run by nobody here");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0); // a shared folder, not sticky
        const QString file = dir.filePath(QStringLiteral("events.txt"));
        WriteAll(file, "old contents\r\n");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0646), 0); // nobody may write it
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(setpriv, {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                          QCoreApplication::applicationFilePath(), QStringLiteral("--write-export"), file});
        QVERIFY(p.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(p.readAll());
        if (p.exitCode() == 126 || said.contains(QStringLiteral("Permission denied")))
            QSKIP("the test program is not reachable for nobody here");
        QVERIFY2(p.exitCode() == 0, qPrintable(said));
        const Stat after = StatOf(file);
        QCOMPARE(after.uid, uid_t(0));
        QCOMPARE(int(after.mode), 0646);
        QCOMPARE(ReadAll(file), kBytes);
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

        f.controls().Button2->click(); // the whole download, in its local event loop
        QCOMPARE(answers.texts(), QStringList());
        QVERIFY(f.controls().Button6->isEnabled());
        f.controls().Button6->click();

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
};

int main(int argc, char **argv)
{
    // The other user's side of anotherUsersFileWrittenInPlace.
    if (argc == 3 && QByteArray(argv[1]) == "--write-export") {
        try {
            WriteEventListFile(QString::fromLocal8Bit(argv[2]), kLines);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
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
