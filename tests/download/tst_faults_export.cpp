// Export into a folder or onto a file that cannot be written, also when the program runs as
// root (where permission bits do not stop it, the folder or file is made immutable): the
// operator is told, the earlier file is left as it was with nothing beside it, the list
// is kept, and the same export succeeds once the way is clear.
#include "base/program_names.h"
#include "app/tform1.h"
#include "support/file_bytes.h"
#include "support/form_fixture.h"
#include "support/private_loopback_main.h"
#include "support/modal_answerer.h"
#include "support/stderr_capture.h"
#include "support/read_only.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Chooses `path` in the save dialog.
struct ChoosePath {
    QString path;
    bool operator()(QWidget *w) const
    {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog || !dialog->isVisible())
            return false;
        dialog->setDirectory(QFileInfo(path).absolutePath());
        dialog->selectFile(QFileInfo(path).fileName());
        static_cast<QDialog *>(dialog)->accept();
        return true;
    }
};

} // namespace

class TestFaultsExport : public QObject {
    Q_OBJECT
private slots:
    void unwritableTarget_data()
    {
        QTest::addColumn<bool>("lockFolder"); // else the earlier file itself
        QTest::newRow("read-only folder") << true;
        QTest::newRow("read-only earlier file") << false;
    }

    void unwritableTarget()
    {
        QFETCH(bool, lockFolder);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/events.txt");
        const QByteArray old("0F0C01080000000000000001110200\r\n");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(old), old.size());
        }
        const QStringList events{QStringLiteral("100C1F173B3B000000ABCDEF11020000"),
                                 QStringLiteral("11010100000000000000000020010000")};
        FormFixture fx;
        TForm1 &f = *fx.form;
        DOWNLOAD_EVENT_LIST(f, events, f.controls().edit1->currentText());
        ModalAnswerer answers;
        answers.otherModal = ChoosePath{path};
        QTest::qWait(30); // a busy UDP port 7714 is reported by a box of its own
        answers.clear();

        {
            ReadOnly guard(lockFolder ? folder : path);
            REQUIRE_READ_ONLY(guard);
            StderrCapture err;
            QVERIFY(err.isValid());
            CLICK_ON(f.controls().Button6);
            const QString printed = QString::fromUtf8(err.take());
            QCOMPARE(answers.boxes.size(), 1);
            QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(answers.boxes.first().caption, ApplicationTitle());
            // The box names the file, so the operator knows which one failed.
            QVERIFY2(answers.boxes.first().text.contains(path), qPrintable(answers.boxes.first().text));
            // Its details give the reason in the system's own words (with its number when the
            // system gave it), and so does stderr.
            const QString detail = answers.boxes.first().detail;
            QVERIFY2(detail.startsWith(path + QStringLiteral(": ")), qPrintable(detail));
            QString why = detail.mid(path.size() + 2);
            const QRegularExpression errnoSuffix(QStringLiteral(" \\(errno (\\d+)\\)$"));
            const QRegularExpressionMatch number = errnoSuffix.match(why);
            why.chop(number.hasMatch() ? number.capturedLength() : 0);
            QVERIFY2(!why.isEmpty() && answers.boxes.first().text.contains(why), qPrintable(detail));
            // A folder that refuses a new file: the system said why (EACCES, or EPERM as root).
            if (lockFolder) {
                QVERIFY2(number.hasMatch(), qPrintable(detail));
                QCOMPARE(why, QString::fromLocal8Bit(strerror(number.captured(1).toInt())));
            }
            QVERIFY2(printed.contains(answers.boxes.first().text + QLatin1Char('\n') + detail), qPrintable(printed));
            QCOMPARE(ReadAll(path), old);
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("events.txt")});
            QCOMPARE(f.Memo1(), events);
            QVERIFY(f.controls().Button6->isEnabled());
        }

        answers.clear();
        CLICK_ON(f.controls().Button6);
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Выполнено")});
        QCOMPARE(ReadAll(path), QByteArray("100C1F173B3B000000ABCDEF11020000\r\n11010100000000000000000020010000\r\n"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("events.txt")});
    }

    // Where the chosen name leads decides whether the list is written: a plain file, a new
    // name and the operator's own link in a folder nobody else can write are; a dangling
    // link and any link in a shared folder (the operator's own or another user's) are
    // refused with a box naming the file, and nothing changes anywhere.
    void exportTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("written");
        QTest::newRow("plain file") << "plain" << true;
        QTest::newRow("new file") << "new" << true;
        QTest::newRow("own link in a private folder") << "own link" << true;
        QTest::newRow("own link in a sticky folder") << "own link shared" << false;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("another user's link in a sticky folder") << "foreign link" << false;
    }
    void exportTargets()
    {
        QFETCH(QString, kind);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));   // the chosen name lives here
        const QString private_ = dir.filePath(QStringLiteral("private")); // where links lead
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(private_));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), kind == QLatin1String("own link") ? 0700 : 01777), 0);
        const QString path = shared + QStringLiteral("/events.txt");
        const QString target = private_ + QStringLiteral("/target.txt");
        const QByteArray old("kept\n");
        auto plant = [](const QString &file, const QByteArray &bytes) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        if (kind == QLatin1String("plain")) {
            QVERIFY(plant(path, old));
        } else if (kind.contains(QLatin1String("link")) && kind != QLatin1String("dangling")) {
            QVERIFY(plant(target, old));
            QVERIFY(QFile::link(target, path));
            if (kind == QLatin1String("foreign link")) {
                if (::geteuid() != 0)
                    QSKIP("needs root to give the link to another user");
                QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            }
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, path));
        }

        FormFixture fx;
        TForm1 &f = *fx.form;
        DOWNLOAD_EVENT_LIST(f, QStringList{QStringLiteral("100C1F173B3B000000ABCDEF11020000")}, f.controls().edit1->currentText());
        ModalAnswerer answers;
        answers.otherModal = ChoosePath{path};
        QTest::qWait(30); // a busy UDP port 7714 is reported by a box of its own
        answers.clear();
        CLICK_ON(f.controls().Button6);

        const QByteArray list("100C1F173B3B000000ABCDEF11020000\r\n");
        if (written) {
            QCOMPARE(answers.texts(), QStringList{QStringLiteral("Выполнено")});
            QCOMPARE(ReadAll(path), list);
            if (kind == QLatin1String("own link"))
                QVERIFY(QFileInfo(path).isSymLink()); // the link stays, the file behind it is written
            return;
        }
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
        QVERIFY2(answers.boxes.first().text.contains(path), qPrintable(answers.boxes.first().text));
        QVERIFY(!QFile::exists(target) || ReadAll(target) == old);
        if (kind == QLatin1String("dangling"))
            QVERIFY(!QFile::exists(target));
        QCOMPARE(QDir(private_).entryList(QDir::Files | QDir::Hidden),
                 kind.contains(QLatin1String("link")) ? QStringList{QStringLiteral("target.txt")} : QStringList());
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestFaultsExport)
#include "tst_faults_export.moc"
