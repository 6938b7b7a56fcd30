// A MacMode download session over a real wire: two private network namespaces joined by
// a veth pair, the simulator at the controller's end, the program's window at the other.
#include "app/tform1.h"
#include "base/program_names.h"
#include "link/u_libpcap.h"
#include "site/registry.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"
#include "support/download_session_image.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

namespace {
// Frames to the controller's UDP port 7715 that the controller's end of the wire sees within
// `milliseconds` (any destination MAC or address: the capture is promiscuous).
int FramesToPort7715(pcap_t *capture, int milliseconds)
{
    int frames = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        pcap_pkthdr header{};
        const u_char *data = u_LibpCap::Pcap.pcap_next(capture, &header);
        if (!data)
            continue;
        const QByteArray f(reinterpret_cast<const char *>(data), int(header.caplen));
        if (f.size() >= 42 && f.mid(12, 2) == QByteArray::fromHex("0800") && uint8_t(f[23]) == 0x11
            && f.mid(36, 2) == QByteArray::fromHex("1E23"))
            ++frames;
    }
    return frames;
}
} // namespace

class TestDownloadSessionMac : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareSessionImage(m_dir, m_image, m_imagePath);
        if (QTest::currentTestFailed())
            return;
        m_expected = expectFromImage(m_image);
    }

    // MacMode for real: frames built by the program go out on a veth wire to the simulator in
    // another namespace, whose answers come back by UDP.
    void macModeSessionOnAWire()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        // Sending needs no capture library in the program: movrel-rawsend sends the frames.
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // Start-up lists the wire's end among the interfaces; the operator picks it and types
        // the controller's MAC.
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1")),
                              DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                                QString::fromLatin1(ControllerWire::ProgramIp))},
                         {}, &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, QString::fromLatin1(ControllerWire::ProgramIp)));
        TypeMac(f, QString::fromLatin1(ControllerWire::ControllerMac));
        QCOMPARE(f.controls().edit1->currentText(), QString::fromLatin1(ControllerWire::ControllerMac));
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        QCOMPARE(readPagesAsked(sim).size(), kPages);
    }

    // The controller's stored address (shown in Edit4 when it is picked) differs from the one
    // its MAC gives, and it answers from that address only: its answers are the controller's.
    void macModeAnswersFromStoredAddress()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        const QString stored = QStringLiteral("192.51.171.77");
        QVERIFY2(wire.guard.ip({QStringLiteral("-n"), wire.ctl, QStringLiteral("addr"), QStringLiteral("add"),
                                stored + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("veth-ctl")}),
                 qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath, QStringLiteral("--foreign-from"),
                                                 stored, QStringLiteral("--foreign-same"), QStringLiteral("--foreign-only")}),
                 qPrintable(sim.errorText()));
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // fb_dvs lists the controller with its stored address; the operator picks the wire's
        // end among the interfaces, then the controller from the MAC field's list.
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                                QString::fromLatin1(ControllerWire::ProgramIp))},
                         {{QStringLiteral("0011223344FF"), QStringLiteral("0A000001")},
                          {QString::fromLatin1(ControllerWire::ControllerMac), QStringLiteral("C033AB4D")}},
                         &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, QString::fromLatin1(ControllerWire::ProgramIp)));
        QVERIFY(PickFromList(f.controls().edit1, 1));
        QCOMPARE(f.controls().edit1->currentText(), QString::fromLatin1(ControllerWire::ControllerMac));
        QCOMPARE(f.controls().Edit4->text(), stored);
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        sim.stop();
        QCOMPARE(sim.summary().foreign, qint64(kPages));
    }

    // fb_dvs ids that are no MAC address, with the stored address of the controller on the
    // wire: in MacMode a session and a test signal refuse with a box naming the text, and no
    // frame reaches the wire (unchecked, 00112233ABZZ went to ..:AB:FF and 192.51.171.255,
    // the 14-character id to the controller of its first 12). IpMode downloads as before.
    void idsThatAreNoMac_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("letters beyond F") << "00112233ABZZ";
        QTest::newRow("14 characters") << "00112233AB01FF";
    }
    void idsThatAreNoMac()
    {
        QFETCH(QString, id);
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        QVERIFY2(u_LibpCap::Load(), "libpcap did not load");
        const auto unload = qScopeGuard([] { u_LibpCap::Unload(); });
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        pcap_t *capture = nullptr;
        {
            NetnsScope inside(wire.ctl);
            QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
            char err[PCAP_ERRBUF_SIZE] = {0};
            capture = u_LibpCap::Pcap.pcap_open_live("veth-ctl", 2000, 1, 50, err);
            QVERIFY2(capture, err);
        }
        const auto closeCapture = qScopeGuard([&] { u_LibpCap::Close(capture); });
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // Start-up on a site whose fb_dvs takes ids of up to 16 characters.
        fx.db = std::make_unique<FbTestDb>(fx.folder() + QStringLiteral("DB"));
        QVERIFY2(fx.db->isValid(), qPrintable(fx.db->errorString()));
        fx.db->exec(QStringLiteral("DROP TABLE fb_dvs"));
        fx.db->exec(QStringLiteral("CREATE TABLE fb_dvs (id VARCHAR(16) NOT NULL PRIMARY KEY, ip VARCHAR(8))"));
        fx.db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', 'C033AB01')").arg(id));
        f.captureDeviceSource = [] {
            return std::optional<QList<CaptureDevice>>({DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                                                          QString::fromLatin1(ControllerWire::ProgramIp))});
        };
        f.registry = std::make_shared<FixedRegistry>();
        {
            ModalAnswerer startUp;
            f.FormCreate();
            QVERIFY(!f.startupStopped());
            QCOMPARE(startUp.texts(), QStringList());
        }
        QVERIFY(UseMacMode(f, QString::fromLatin1(ControllerWire::ProgramIp)));
        QCOMPARE(f.controls().edit1->currentText(), id);
        ModalAnswerer answerer;
        const QString box = QStringLiteral("«%1» — не MAC-адрес контроллера: нужно 12 шестнадцатеричных цифр. "
                                           "Ничего не отправлено.")
                                .arg(id);

        CLICK_ON(f.controls().Button2);
        QCOMPARE(answerer.texts(), QStringList{box});
        QVERIFY(f.controls().Button2->isEnabled());
        answerer.clear();
        // The test signal refuses any text but 12 characters as it always did, and names the
        // text that has 12 but is no MAC.
        CLICK_ON(f.controls().Button4);
        QCOMPARE(answerer.texts(), QStringList{id.size() == 12 ? box : QStringLiteral("Неверный MAC-адрес")});
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QCOMPARE(FramesToPort7715(capture, 1000), 0);
        QCOMPARE(f.rawSenderProcessId(), qint64(0));
        QCOMPARE(sim.logEntries().size(), 0);

        // IpMode: the stored address, by UDP.
        answerer.clear();
        CLICK_ON(f.controls().RadioButton2);
        QVERIFY(f.controls().RadioButton2->isChecked());
        QCOMPARE(f.controls().Edit4->text(), QString::fromLatin1(ControllerWire::ControllerIp));
        CLICK_ON(f.controls().Button2);
        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        QCOMPARE(readPagesAsked(sim).size(), kPages);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_image;
    QString m_imagePath;
    Expected m_expected;
};

QTEST_MAIN(TestDownloadSessionMac)
#include "tst_download_session_mac.moc"
