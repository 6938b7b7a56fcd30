// Two loading runs of one controller at once, as two workstations loading the same list
// into one server do: one run loads, the other is refused with a box and stores nothing, so
// every event is stored once. The run holds its controller's fb_dvs row while it loads.
#include "app/date_field.h"
#include "db/database.h"
#include "app/tform1.h"
#include "dbload/controller_load_lock.h"
#include "link/hex.h"
#include "support/event_lines.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <cstdio>
#include <iostream>
#include <string>

Q_DECLARE_METATYPE(KeyVariant)

namespace {

const QString kMac = QStringLiteral("00112233AB01");
const QString kDone = QStringLiteral("Выполнено");
const QDate kDay(2015, 6, 10);

// A window with the event list of a download, attached to the database, ready to load.
struct Workstation {
    Workstation(KeyVariant variant, const QString &attachName, const QString &password, int n) : fx(variant)
    {
        TForm1 &f = *fx.form;
        f.pFIBDatabase12 = std::make_unique<FbDatabase>();
        f.pFIBDatabase12->connect(FbTestDb::clientLibrary(), attachName, QStringLiteral("SYSDBA"), password);
        f.edit1->setEditText(kMac);
        f.Memo1 = EventLines(n, QDateTime(kDay, QTime(0, 0)));
        f.PlannerDatePicker2->setDateTime(QDateTime(kDay, QTime(0, 0)));
        f.PlannerDatePicker3->setDateTime(QDateTime(kDay, QTime(0, 0)));
        for (QPushButton *b : {f.Button2, f.Button5, f.Button6})
            b->setEnabled(true);
        // A busy UDP port 7714 is reported by a box of its own; the run does not need it.
        QTest::qWait(20);
        answers.clear();
    }
    void load()
    {
        answers.clear();
        fx.form->Button5->click();
    }
    QString loaded() const { return fx.form->Label11->text(); }
    QString duplicates() const { return fx.form->Label12->text(); }
    bool buttonsEnabled() const
    {
        return fx.form->Button2->isEnabled() && fx.form->Button5->isEnabled() && fx.form->Button6->isEnabled();
    }
    FormFixture fx;
    ModalAnswerer answers;
};

// The second workstation: this test program started again with --load-run. It prepares its
// window, says "ready", loads when told "go" on its input, and prints its boxes and counters.
int secondWorkstation(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const KeyVariant variant = args.value(3) == QLatin1String("6") ? KeyVariant::SixByte : KeyVariant::EightByte;
    std::string password;
    std::getline(std::cin, password); // the password comes on the input, not the command line
    Workstation w(variant, args.value(2), QString::fromStdString(password), args.value(4).toInt());
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    w.load();
    std::cout << w.answers.texts().join(QLatin1Char('|')).toStdString() << '\n'
              << w.loaded().toStdString() << '\n'
              << w.duplicates().toStdString() << std::endl;
    return 0;
}

QString doubled(const FbTestDb &db)
{
    return db.value(QStringLiteral("SELECT COUNT(*) FROM (SELECT dt, dvs, evn, evnh, uid FROM fb_evn "
                                   "GROUP BY dt, dvs, evn, evnh, uid HAVING COUNT(*) > 1)"));
}

QString refusal()
{
    return ControllerLoadLock::heldElsewhereMessage(kMac) + QLatin1Char('.');
}

} // namespace

class TestDbloadConcurrent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { AddFbEngineRows(); }
    void init()
    {
        const QString reason = FbEngineSkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void twoWorkstationsLoadOneList_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::newRow("8-byte keys") << KeyVariant::EightByte;
        QTest::newRow("6-byte keys") << KeyVariant::SixByte;
    }

    // Two programs, one list, started together: the events are stored once.
    void twoWorkstationsLoadOneList()
    {
        QFETCH(KeyVariant, variant);
        if (!FbEngineOptions().onServer)
            QSKIP("an embedded database is open to one program at a time: workstations share it through a server");
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        const int n = 20000;

        QProcess second;
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--load-run"), db.attachName(), variant == KeyVariant::SixByte ? "6" : "8",
                      QString::number(n)});
        QVERIFY(second.waitForStarted());
        second.write(db.password().toUtf8() + '\n');
        auto ended = qScopeGuard([&] {
            second.closeWriteChannel();
            if (!second.waitForFinished(60000))
                second.kill();
        });
        QByteArray out;
        while (!out.contains("ready\n") && second.waitForReadyRead(60000))
            out += second.readAllStandardOutput();
        QVERIFY2(out.contains("ready\n"), second.readAllStandardError().constData());

        Workstation first(variant, db.attachName(), db.password(), n);
        second.write("go\n");
        second.waitForBytesWritten();
        first.load();
        // It may have ended already, noticed while this window's box was up.
        if (second.state() != QProcess::NotRunning)
            QVERIFY(second.waitForFinished(120000));
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().right(3000).constData());
        const QStringList secondOut =
            QString::fromUtf8(second.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(secondOut.size() >= 3, qPrintable(secondOut.join(QLatin1Char('\n'))));
        const QStringList secondBoxes = secondOut[0].split(QLatin1Char('|'), Qt::SkipEmptyParts);

        // One of the two loaded everything; the other was told and stored nothing.
        const bool firstLoaded = first.answers.texts() == QStringList{kDone};
        const QStringList refusedBoxes = firstLoaded ? secondBoxes : first.answers.texts();
        const QStringList loadedBoxes = firstLoaded ? first.answers.texts() : secondBoxes;
        QCOMPARE(loadedBoxes, QStringList{kDone});
        QCOMPARE(refusedBoxes, QStringList{refusal()});
        QCOMPARE(firstLoaded ? first.loaded() : secondOut[1], QString::number(n));
        QCOMPARE(firstLoaded ? secondOut[1] : first.loaded(), QStringLiteral("0"));
        QCOMPARE(firstLoaded ? secondOut[2] : first.duplicates(), QStringLiteral("0"));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(doubled(db), QStringLiteral("0"));
        QVERIFY(first.buttonsEnabled());

        // Loaded again once the other run has ended: all duplicates.
        first.load();
        QCOMPARE(first.answers.texts(), QStringList{kDone});
        QCOMPARE(first.duplicates(), QString::number(n));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
    }

    void runWhileAnotherHoldsTheController_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::addColumn<QString>("listed"); // the controller's row in fb_dvs, or none
        QTest::addColumn<bool>("refused");
        QTest::newRow("listed, 8-byte keys") << KeyVariant::EightByte << kMac << true;
        QTest::newRow("listed, 6-byte keys") << KeyVariant::SixByte << kMac << true;
        QTest::newRow("another controller listed") << KeyVariant::EightByte << "AABBCCDDEEFF" << false;
    }

    // Another attachment holds the controller (another workstation's run, seen from here):
    // the run stops with the box before its first event; once released, the list loads.
    // A controller with no row in fb_dvs has nothing to hold and loads as before.
    void runWhileAnotherHoldsTheController()
    {
        QFETCH(KeyVariant, variant);
        QFETCH(QString, listed);
        QFETCH(bool, refused);
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(listed));
        Workstation w(variant, db.attachName(), db.password(), 10);

        FbDatabase other;
        other.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        auto held = std::make_unique<ControllerLoadLock>();
        QCOMPARE(held->acquire(other, kMac),
                 refused ? ControllerLoadLock::Outcome::Held : ControllerLoadLock::Outcome::NotListed);

        w.load();
        if (refused) {
            QCOMPARE(w.answers.boxes.size(), 1);
            QCOMPARE(w.answers.boxes.first().text, refusal());
            QCOMPARE(w.answers.boxes.first().caption, ApplicationTitle());
            QCOMPARE(w.answers.boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(w.loaded(), QStringLiteral("0"));
            QCOMPARE(w.fx.form->ProgressBar3->value(), 0);
            QVERIFY(w.buttonsEnabled());
            QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("0"));
            held.reset();
            w.load();
        }
        QCOMPARE(w.answers.texts(), QStringList{kDone});
        QCOMPARE(w.loaded(), QStringLiteral("10"));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("10"));
        // The row is unchanged, and the run let go of it when it ended.
        QCOMPARE(db.query(QStringLiteral("SELECT id, ip FROM fb_dvs")), (QList<QStringList>{{listed, ""}}));
        ControllerLoadLock after;
        QCOMPARE(after.acquire(other, listed), ControllerLoadLock::Outcome::Held);
    }

    // A run that ends with an error lets go of the controller too.
    void failedRunReleasesTheController()
    {
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, '001-00000', "
                               "'2011-01-01 00:00:00', 'x')")
                    .arg(0x010000));
        Workstation w(KeyVariant::EightByte, db.attachName(), db.password(), 10);
        w.load();
        QCOMPARE(w.answers.boxes.size(), 1);
        QVERIFY(w.answers.boxes.first().text != refusal());
        QCOMPARE(w.answers.boxes.first().icon, QMessageBox::Critical);

        FbDatabase other;
        other.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        ControllerLoadLock after;
        QCOMPARE(after.acquire(other, kMac), ControllerLoadLock::Outcome::Held);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--load-run")
        return secondWorkstation(argc, argv);
    QApplication app(argc, argv);
    TestDbloadConcurrent test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dbload_concurrent.moc"
