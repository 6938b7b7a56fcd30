// One controller, one spelling in fb_evn: whatever case the operator names a controller in
// (the MAC field, --controller), its events are checked and stored under its id as fb_dvs
// writes it, so a second load finds every event stored already. Through the real window
// (start-up, IpMode towards the simulator, Button2, Button5) and through --collect.
#include "app/tform1.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {
const int kSpellingEvents = 300;

// The spellings fb_evn holds, each with its number of rows.
QList<QStringList> SpellingsStored(const FbTestDb &db)
{
    return db.query(QStringLiteral("SELECT dvs, COUNT(*) FROM fb_evn GROUP BY dvs ORDER BY dvs"));
}
} // namespace

class TestControllerSpelling : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_imagePath;
    QList<ImageEvent> m_events;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        const QByteArray image =
            ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(kSpellingEvents), kSeed, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        m_imagePath = m_dir.filePath(QStringLiteral("memory.bin"));
        WriteAll(m_imagePath, image);
        m_events = EventsOf(image);
        QCOMPARE(m_events.size(), kSpellingEvents);
    }

    // The window: a download and a load with the MAC field in one spelling, then the same
    // in another. The operator picks the controller from the list (the table's spelling) or
    // types it (the key filter gives upper case), and may retype it between the session and
    // Button5.
    void window_data()
    {
        QTest::addColumn<QString>("tableId");
        QTest::addColumn<QStringList>("steps"); // what the operator does, in order
        QTest::newRow("lower in fb_dvs; picked, typed over before the load")
            << "00112233ab01" << QStringList{"pick", "session", "type", "load", "session", "load"};
        QTest::newRow("mixed in fb_dvs; typed, then picked")
            << "00112233aB01" << QStringList{"type", "session", "load", "pick", "session", "load"};
        QTest::newRow("upper in fb_dvs; picked, then typed")
            << "00112233AB01" << QStringList{"pick", "session", "load", "type", "session", "load"};
    }
    void window()
    {
        QFETCH(QString, tableId);
        QFETCH(QStringList, steps);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))},
                         {{QStringLiteral("0011223344FF"), QStringLiteral("0A000001")}, {tableId, QStringLiteral("7F000001")}},
                         &why),
                 qPrintable(why));
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        CLICK_ON(f.controls().RadioButton2);
        QVERIFY(f.controls().RadioButton2->isChecked());
        ModalAnswerer answers;
        QTest::qWait(20);
        answers.clear();

        int loads = 0;
        for (const QString &step : steps) {
            answers.clear();
            if (step == QLatin1String("pick")) {
                QApplication::setActiveWindow(&f);
                QVERIFY(PickFromList(f.controls().edit1, 1));
                QCOMPARE(f.controls().edit1->currentText(), tableId);
            } else if (step == QLatin1String("type")) {
                // The operator clears the field and types the MAC in lower case.
                QApplication::setActiveWindow(&f);
                f.controls().edit1->setFocus();
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.controls().edit1));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
                for (int i = 0; i < 14; ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("00112233ab01"));
                QCOMPARE(f.controls().edit1->currentText(), QStringLiteral("00112233AB01"));
                // A typed MAC that is no list entry shows the address its MAC gives; the
                // operator types the controller's own.
                if (f.controls().Edit4->text() != QLatin1String("127.0.0.1")) {
                    f.controls().Edit4->setFocus();
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.controls().Edit4));
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1"));
                    QCOMPARE(f.controls().Edit4->text(), QStringLiteral("127.0.0.1"));
                }
            } else if (step == QLatin1String("session")) {
                QCOMPARE(f.controls().Edit4->text(), QStringLiteral("127.0.0.1"));
                CLICK_ON(f.controls().Button2);
                QCOMPARE(answers.texts(), QStringList());
                QCOMPARE(f.controls().Label7->text(), QString::number(kSpellingEvents));
            } else {
                QVERIFY(f.controls().Button5->isEnabled());
                CLICK_ON(f.controls().Button5);
                QCOMPARE(answers.texts(), QStringList{QStringLiteral("Выполнено")});
                // The first load stores every event, the second finds them all.
                QCOMPARE(f.controls().Label11->text(), QString::number(loads == 0 ? kSpellingEvents : 0));
                QCOMPARE(f.controls().Label12->text(), QString::number(loads == 0 ? 0 : kSpellingEvents));
                ++loads;
            }
        }
        QCOMPARE(loads, 2);
        fx.form.reset(); // detached: the rows are read through a new attachment
        QCOMPARE(SpellingsStored(*fx.db), (QList<QStringList>{{tableId, QString::number(kSpellingEvents)}}));
    }

    // --collect over the whole site, then once per spelling of --controller: the first run
    // stores every event, each later one finds them all; the result lines name the table's id.
    void collect_data()
    {
        QTest::addColumn<QString>("tableId");
        QTest::newRow("lower in fb_dvs") << "00112233ab03";
        QTest::newRow("upper in fb_dvs") << "00112233AB03";
        QTest::newRow("mixed in fb_dvs") << "00112233Ab03";
    }
    void collect()
    {
        QFETCH(QString, tableId);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{tableId, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));

        const QList<QStringList> runs{
            {},
            {QStringLiteral("--controller"), QStringLiteral("00112233ab03")},
            {QStringLiteral("--controller"), QStringLiteral("00112233AB03")},
            {QStringLiteral("--controller"), QStringLiteral("00112233aB03")},
        };
        for (int i = 0; i < runs.size(); ++i) {
            const Run run = RunProgram(site.program, QStringList{QStringLiteral("--collect"), QStringLiteral("--json")} + runs[i]);
            QVERIFY2(run.exitCode == 0, qPrintable(Explain(run)));
            const QStringList lines = OutputLines(run);
            QCOMPARE(lines.size(), 1);
            const QJsonObject o = JsonLine(lines[0]);
            QCOMPARE(o.value(QStringLiteral("mac")).toString(), tableId);
            QCOMPARE(o.value(QStringLiteral("events")).toInt(), kSpellingEvents);
            QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), i == 0 ? kSpellingEvents : 0);
            QCOMPARE(o.value(QStringLiteral("duplicates")).toInt(), i == 0 ? 0 : kSpellingEvents);
        }
        // Named twice in two spellings: one controller, asked once.
        const Run twice = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--controller"),
                                                    QStringLiteral("00112233AB03"), QStringLiteral("--controller"),
                                                    tableId});
        QVERIFY2(twice.exitCode == 0, qPrintable(Explain(twice)));
        QCOMPARE(OutputLines(twice).size(), 1);
        QCOMPARE(SpellingsStored(*site.db), (QList<QStringList>{{tableId, QString::number(kSpellingEvents)}}));
        QCOMPARE(StoredRows(*site.db), ExpectedRows(m_events, tableId, true));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestControllerSpelling)
#include "tst_controller_spelling.moc"
