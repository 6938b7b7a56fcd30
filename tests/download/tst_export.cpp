// Export of the EventList: the save dialog, the file's bytes, and what a failed write
// leaves behind.
#include "base/program_names.h"
#include "app/tform1.h"
#include "support/file_bytes.h"
#include "support/form_fixture.h"
#include "support/private_loopback_main.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The controller the sample event lists were read from.
const QString kController = QStringLiteral("00112233AB01");

// The export button clicked as the operator clicks it, on the window shown.
void clickExport(TForm1 &f)
{
    // The window is shown and exposed before the click, so the mouse event reaches a mapped
    // button.
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QTest::mouseClick(f.controls().Button6, Qt::LeftButton);
}

// Builds n hex lines of 32 characters each (4+2+12+6+4+2+2). For example, i=29 gives the field
// after "0F0C" as 1+29%28=2, so "02", the counter as "00001D", and the byte as "1D". toUpper makes
// the hex digits capitals.
QStringList sampleEvents(int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << (QStringLiteral("0F0C") + QString::number(1 + i % 28, 16).rightJustified(2, QLatin1Char('0'))
                  + QStringLiteral("080000000000") + QString::number(i, 16).rightJustified(6, QLatin1Char('0'))
                  + QStringLiteral("1102") + QString::number(i % 256, 16).rightJustified(2, QLatin1Char('0'))
                  + QStringLiteral("00"))
                     .toUpper();
    return lines;
}

// Plays the operator at the save dialog: types `name` (or cancels when it is empty) and
// records what the dialog offered.
struct DialogHand {
    QString name;
    QString directory;
    // Counts visible file dialogs handled, so a test can tell one opening from two or none.
    int opened = 0;
    QString openedIn; // the folder the dialog showed when it opened
    QString objectName;
    // Filled from the dialog's combo named "fileTypeCombo"; it stays empty if no such child is
    // found.
    QStringList filterTexts;
    QString suffix;

    // Returns true only after handling a visible QFileDialog; it returns false for any other
    // widget.
    bool operator()(QWidget *w)
    {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog || !dialog->isVisible())
            return false;
        ++opened;
        // Recorded before setDirectory below, so this is the folder the program opened the dialog
        // in, not the one the test steers to.
        openedIn = dialog->directory().absolutePath();
        objectName = dialog->objectName();
        suffix = dialog->defaultSuffix();
        // Cleared on each opening so the list holds only the latest dialog's filters.
        filterTexts.clear();
        if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < types->count(); ++i)
                filterTexts << types->itemText(i);
        if (name.isEmpty()) {
            dialog->reject();
        } else {
            // The folder is set before the name, so a bare name such as "plain" lands in the test
            // folder; a full path selects the same file.
            dialog->setDirectory(directory);
            dialog->selectFile(name);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept checks the name like a click on Save
        }
        return true;
    }
};

// Lets boxes from the window's construction (a busy UDP port on a shared machine) pass.
void settle(ModalAnswerer &answerer)
{
    // Lets queued events and any startup boxes run, then forgets the recorded boxes so later
    // texts() checks see only the export's boxes.
    QTest::qWait(30);
    answerer.clear();
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Each test function and data row gets a fresh folder; replacing the pointer deletes the
        // previous one along with anything a failed test left.
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void writesEveryLineWithCrLf_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one line") << 1;
        QTest::newRow("three lines") << 3;
        // At 34 bytes a line, this row writes 196608 × 34 = 6,684,672 bytes.
        QTest::newRow("a full memory's worth") << 196608;
    }
    void writesEveryLineWithCrLf()
    {
        QFETCH(int, count);
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(count), kController);
        // The file is compared with what the memo holds after the download, not with sampleEvents
        // directly.
        const QStringList before = fx.form->Memo1();
        const QString path = m_folder->filePath(QStringLiteral("events_%1.txt").arg(count));
        ModalAnswerer answerer;
        DialogHand hand{path, m_folder->path()};
        // std::ref makes the answerer call this very object, so opened and the recorded fields can
        // be read afterwards; a copy would leave them untouched.
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);

        QCOMPARE(hand.opened, 1);
        QCOMPARE(hand.objectName, QStringLiteral("SaveDialog1"));
        QCOMPARE(hand.filterTexts, QStringList{QStringLiteral("text file *.txt")});
        QCOMPARE(hand.suffix, QStringLiteral("txt"));
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Выполнено")});
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::NoIcon);
        QByteArray expected;
        for (const QString &l : before)
            expected += l.toLatin1() + "\r\n";
        const QByteArray written = ReadAll(path);
        // 32 characters plus CRLF is 34 bytes a line; three lines give 102.
        QCOMPARE(written.size(), qsizetype(count) * 34);
        QCOMPARE(written, expected);
        QCOMPARE(fx.form->Memo1(), before);
        // The folder holds only the export: no temporary or second copy is left.
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("events_%1.txt").arg(count)});
        QFile::remove(path);
    }

    void nameWithoutExtensionGetsTxt()
    {
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(2), kController);
        ModalAnswerer answerer;
        DialogHand hand{QStringLiteral("plain"), m_folder->path()};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);

        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Выполнено")});
        // The dialog's default suffix turns "plain" into "plain.txt".
        QVERIFY(QFile::exists(m_folder->filePath(QStringLiteral("plain.txt"))));
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("plain"))));
        QFile::remove(m_folder->filePath(QStringLiteral("plain.txt")));
    }

    void existingFileReplacedWithoutQuestion()
    {
        const QString path = m_folder->filePath(QStringLiteral("old.txt"));
        // The old file (5000 bytes) is longer than the new one (102 bytes), so a size of 102 shows
        // it was replaced whole, with no old tail left.
        WriteAll(path, QByteArray(5000, 'x'));
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(3), kController);
        ModalAnswerer answerer;
        DialogHand hand{path, m_folder->path()};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);

        // Only one dialog and one box: no overwrite question was asked.
        QCOMPARE(hand.opened, 1);
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Выполнено")});
        QCOMPARE(ReadAll(path).size(), qsizetype(3 * 34));
        QFile::remove(path);
    }

    // The program's current folder is the system's: the save dialog opens in the user's
    // documents folder (else the home folder), and after an export in that export's folder.
    void dialogOpensInDocumentsThenInLastExportFolder()
    {
        QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Falls back to the home folder when there is no documents location or it is not a folder.
        if (documents.isEmpty() || !QFileInfo(documents).isDir())
            documents = QDir::homePath();
        const QString folder = m_folder->filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(folder));
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(2), kController);
        ModalAnswerer answerer;
        DialogHand hand{folder + QStringLiteral("/first.txt"), folder};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);
        QCOMPARE(hand.openedIn, QDir(documents).absolutePath());
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Выполнено")});

        answerer.clear();
        // The second dialog is cancelled; openedIn is recorded before that cancel.
        hand.name = QString(); // cancelled: only where it opened counts
        clickExport(*fx.form);
        QCOMPARE(hand.opened, 2);
        QCOMPARE(hand.openedIn, QDir(folder).absolutePath());
    }

    void cancelledWritesNothing()
    {
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(3), kController);
        ModalAnswerer answerer;
        DialogHand hand{QString(), m_folder->path()};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);

        QCOMPARE(hand.opened, 1);
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void emptyListOpensNoDialog()
    {
        FormFixture fx;
        // An empty event list with an empty controller.
        DOWNLOAD_EVENT_LIST(*fx.form, QStringList(), QString());
        ModalAnswerer answerer;
        DialogHand hand{m_folder->filePath(QStringLiteral("x.txt")), m_folder->path()};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);
        // No dialog or box is expected, so a fixed wait gives one time to appear.
        QTest::qWait(50);

        QCOMPARE(hand.opened, 0);
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The name leads to a device (the operator's own link to /dev/full): it is never opened,
    // the operator is told, nothing claims success, and the device is still a device.
    void deviceFullReported()
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        const QString link = m_folder->filePath(QStringLiteral("full.txt"));
        // The chosen name is a symlink to the device, not the device path itself.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), link));
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(10), kController);
        ModalAnswerer answerer;
        DialogHand hand{link, m_folder->path()};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form); // through the handler wrapper, which shows the error report

        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QVERIFY(answerer.boxes.first().text.contains(link));
        // /dev/full is still not a regular file.
        QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile());
        // QDir::System is included so the link to a device is listed; it must be the only entry.
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("full.txt")});
        QFile::remove(link);
    }

    // A write that fails half-way (here: the file size limit) leaves the old file as it was
    // and no temporary file behind.
    void failedWriteKeepsOldFile()
    {
        const QString path = m_folder->filePath(QStringLiteral("kept.txt"));
        const QByteArray old("an earlier export\r\n");
        WriteAll(path, old);
        FormFixture fx;
        // 200 lines are 6800 bytes, well past the 1000-byte limit set below, so the write stops
        // part-way.
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(200), kController);
        ModalAnswerer answerer;
        DialogHand hand{path, m_folder->path()};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ turns an over-limit write into a failed write instead of ending the
        // test process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; the hard limit is kept, so the saved limit can be
        // restored without privilege.
        struct rlimit small = saved;
        small.rlim_cur = 1000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        clickExport(*fx.form);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(answerer.texts().size(), 1);
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        QVERIFY(!answerer.texts().contains(QStringLiteral("Выполнено")));
        QCOMPARE(ReadAll(path), old);
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.txt")});
        // The memo keeps all 200 lines after the failed export.
        QCOMPARE(fx.form->Memo1().size(), 200);
        QFile::remove(path);
    }

    void readOnlyFolderKeepsOldFile()
    {
        // Root writes into read-only folders, so this case proves nothing as root.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders; the file size limit case covers failed writes");
        const QString folder = m_folder->filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/kept.txt");
        const QByteArray old("an earlier export\r\n");
        WriteAll(path, old);
        // The file itself stays writable; only adding entries to the folder is denied.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        FormFixture fx;
        DOWNLOAD_EVENT_LIST(*fx.form, sampleEvents(5), kController);
        ModalAnswerer answerer;
        DialogHand hand{path, folder};
        answerer.otherModal = std::ref(hand);
        settle(answerer);

        clickExport(*fx.form);
        // Write access is given back before the checks, so the temporary folder can still be
        // removed if a check fails.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        QCOMPARE(ReadAll(path), old);
        // Only kept.txt is in the folder: the refused export left nothing beside it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.txt")});
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestExport)
#include "tst_export.moc"
