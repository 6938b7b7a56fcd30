// Export into a folder or onto a file that cannot be written, also when the program runs as
// root (where permission bits do not stop it, the folder or file is made immutable): the
// operator is told, the earlier file is left as it was with nothing beside it, the list
// is kept, and the same export succeeds once the way is clear.
#include "app/app_globals.h"
#include "app/tform1.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "tst_faults_read_only.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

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
        f.Memo1 = events;
        ModalAnswerer answers;
        answers.otherModal = ChoosePath{path};
        QTest::qWait(30); // a busy UDP port 7714 is reported by a box of its own
        answers.clear();

        {
            ReadOnly guard(lockFolder ? folder : path);
            REQUIRE_READ_ONLY(guard);
            f.Button6->setEnabled(true);
            f.Button6->click();
            QCOMPARE(answers.boxes.size(), 1);
            QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(answers.boxes.first().caption, ApplicationTitle());
            // The box names the file, so the operator knows which one failed.
            QVERIFY2(answers.boxes.first().text.contains(path), qPrintable(answers.boxes.first().text));
            QCOMPARE(readAll(path), old);
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("events.txt")});
            QCOMPARE(f.Memo1, events);
            QVERIFY(f.Button6->isEnabled());
        }

        answers.clear();
        f.Button6->click();
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Выполнено")});
        QCOMPARE(readAll(path), QByteArray("100C1F173B3B000000ABCDEF11020000\r\n11010100000000000000000020010000\r\n"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("events.txt")});
    }
};

QTEST_MAIN(TestFaultsExport)
#include "tst_faults_export.moc"
