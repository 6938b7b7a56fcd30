// The test signal (Button4) against the controller simulator on loopback, driven as the
// operator drives it: the mode chosen with a click, the MAC typed into the focus widget or
// picked from the list, the IP field cleared or typed, the button clicked. Its two refusals
// send nothing; in IpMode the simulator receives the test-signal command 23 00 06 CC 00 0B.
#include "app/tform1.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QUdpSocket>

namespace {

const QString kWrongMac = QStringLiteral("Неверный MAC-адрес");
const QString kNoIp = QStringLiteral("Укажите IP контроллера");
const QByteArray kTestSignal = QByteArray::fromHex("230006CC000B");

// The IP field emptied as the operator does it: a click into it, select all, Backspace.
void ClearField(QLineEdit *field)
{
    CLICK_ON(field);
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}


QList<ControllerSimLogEntry> TestSignalsLogged(ControllerSimProcess &sim)
{
    QList<ControllerSimLogEntry> seen;
    for (const ControllerSimLogEntry &e : sim.logEntries())
        if (e.kind == QLatin1String("test"))
            seen << e;
    return seen;
}

} // namespace

class TestTestSignal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(QFile::exists(ControllerSimProcess::binaryPath())); }

    void testSignal_data()
    {
        QTest::addColumn<bool>("ipMode");
        QTest::addColumn<QString>("macKeys"); // typed into the MAC field; "pick:N" picks entry N
        QTest::addColumn<QString>("ip");      // typed into the cleared IP field; "-" leaves it as it is
        QTest::addColumn<QString>("box");     // the box shown, "" for none
        QTest::addColumn<bool>("sent");

        QTest::newRow("MacMode, 11 characters") << false << "00112233ab0" << "-" << kWrongMac << false;
        QTest::newRow("MacMode, nothing typed") << false << "" << "-" << kWrongMac << false;
        QTest::newRow("IpMode, 11 characters") << true << "00112233ab0" << "127.0.0.1" << kWrongMac << false;
        QTest::newRow("IpMode, 11 characters and no IP") << true << "00112233ab0" << "" << kWrongMac << false;
        QTest::newRow("IpMode, 13-character id from the list")
            << true << "pick:0" << "127.0.0.1" << kWrongMac << false;
        QTest::newRow("IpMode, 12 characters, IP field emptied") << true << "00112233ab01" << "" << kNoIp << false;
        QTest::newRow("IpMode, 12 characters from the list, IP field emptied")
            << true << "pick:1" << "" << kNoIp << false;
        QTest::newRow("IpMode, 12 characters and IP") << true << "00112233ab01" << "127.0.0.1" << "" << true;
        QTest::newRow("IpMode, picked and IP typed") << true << "pick:1" << "127.0.0.1" << "" << true;
    }
    void testSignal()
    {
        QFETCH(bool, ipMode);
        QFETCH(QString, macKeys);
        QFETCH(QString, ip);
        QFETCH(QString, box);
        QFETCH(bool, sent);

        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--generate"), QStringLiteral("full:10")}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // The site lists a 12- and a 13-character id, no stored IP; its fb_dvs takes ids of
        // up to 16 characters.
        fx.db = std::make_unique<FbTestDb>(fx.folder() + QStringLiteral("DB"));
        QVERIFY2(fx.db->isValid(), qPrintable(fx.db->errorString()));
        fx.db->exec(QStringLiteral("DROP TABLE fb_dvs"));
        fx.db->exec(QStringLiteral("CREATE TABLE fb_dvs (id VARCHAR(16) NOT NULL PRIMARY KEY, ip VARCHAR(8))"));
        QString why;
        QVERIFY2(StartUp(fx, {}, {{QStringLiteral("00112233AB02"), QString()}, {QStringLiteral("00112233AB01C"), QString()}},
                         &why),
                 qPrintable(why));
        // Listed in the order of their ids: the 13-character one first.
        QCOMPARE(f.controls().edit1->itemText(0), QStringLiteral("00112233AB01C"));
        QCOMPARE(f.controls().edit1->count(), 2);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        OPERATOR_STEP(TypeInto(f.controls().edit1->lineEdit(), QString()));
        if (ipMode) {
            CLICK_ON(f.controls().RadioButton2);
            QVERIFY(f.controls().RadioButton2->isChecked());
        }
        if (macKeys.startsWith(QLatin1String("pick:"))) {
            QVERIFY(PickFromList(f.controls().edit1, macKeys.mid(5).toInt()));
        } else {
            CLICK_ON(f.controls().edit1->lineEdit());
            QTRY_VERIFY(f.controls().edit1->hasFocus());
            TypeKeys(macKeys);
        }
        if (ip != QLatin1String("-")) {
            ClearField(f.controls().Edit4);
            TypeKeys(ip);
            QCOMPARE(f.controls().Edit4->text(), ip);
        }
        const bool button2 = f.controls().Button2->isEnabled();
        const QString mac = f.controls().edit1->currentText();
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button4);

        QCOMPARE(answerer.texts(), box.isEmpty() ? QStringList() : QStringList{box});
        if (!box.isEmpty()) {
            QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
            QCOMPARE(answerer.boxes.first().icon, QMessageBox::NoIcon);
        }
        // Nothing else of the window changes.
        QCOMPARE(f.controls().edit1->currentText(), mac);
        QCOMPARE(f.controls().Button2->isEnabled(), button2);
        QVERIFY(!f.controls().Button5->isEnabled());
        QCOMPARE(f.controls().ProgressBar1->value(), 0);

        if (sent) {
            QTRY_COMPARE_WITH_TIMEOUT(TestSignalsLogged(sim).size(), 1, 3000);
            QCOMPARE(TestSignalsLogged(sim).first().bytes, kTestSignal);
        }
        // A datagram of a refused signal would reach the simulator before one sent now by hand.
        QUdpSocket fence;
        QCOMPARE(fence.writeDatagram(kTestSignal, QHostAddress::LocalHost, 7715), qint64(kTestSignal.size()));
        QTRY_COMPARE_WITH_TIMEOUT(TestSignalsLogged(sim).size(), sent ? 2 : 1, 3000);
        QTest::qWait(50);
        sim.stop();
        const auto logged = sim.logEntries();
        QCOMPARE(TestSignalsLogged(sim).size(), sent ? 2 : 1);
        QCOMPARE(int(logged.size()), sent ? 2 : 1); // no page was asked either
        QCOMPARE(sim.summary().testSignals, qint64(sent ? 2 : 1));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestTestSignal)
#include "tst_test_signal.moc"
