// MacMode end to end on a real wire: two private network namespaces joined by a veth pair,
// the controller simulator in one, a real window sending raw frames from the other. The
// kernel drops frames with a wrong IP or UDP checksum, so an answer proves the frame right.
#include "app/tform1.h"
#include "link/adapter_mac.h"
#include "link/command_packet.h"
#include "link/controller_link.h"
#include "link/hex.h"
#include "link/u_libpcap.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {
const QString kProgramMac = QStringLiteral("02AABBCCDD0A");
const QString kControllerMac = QStringLiteral("00112233AB01");

int openFileCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

QString errorText(int number)
{
    return QStringLiteral("Ошибка отправки пакета! Номер ошибки: %1").arg(number);
}

void resetSlot()
{
    ResponseSlot.ResponseText.clear();
    ResponseSlot.ResponseArrived = 0;
}

// One wire, one window in the program's namespace, one simulator in the controller's.
// A page read on its own is no step the operator can take (the window reads every page in
// a session): those cases put the link itself in the program's namespace instead.
struct Bench {
    ControllerWire wire;
    std::unique_ptr<FormFixture> fx;
    std::unique_ptr<ControllerLink> link;
    ControllerSimProcess sim;
    ModalAnswerer answerer;

    // Start-up lists `devices` as the program's interfaces; the operator switches to MacMode,
    // picks the row showing `pick` (none when empty) and types the controller's MAC.
    bool setUp(QString &error,
               const QList<CaptureDevice> &devices = {DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                                                        QString::fromLatin1(ControllerWire::ProgramIp))},
               const QString &pick = QString::fromLatin1(ControllerWire::ProgramIp))
    {
        if (!setUpWire(error))
            return false;
        NetnsScope inside(wire.op);
        if (!inside.entered()) {
            error = inside.errorText();
            return false;
        }
        fx = std::make_unique<FormFixture>();
        if (!fx->form->listenerActive()) {
            error = fx->form->listenerErrorText();
            return false;
        }
        if (!StartUp(*fx, devices, {}, &error))
            return false;
        if (pick.isEmpty()) {
            if (!ShowWindow(*fx->form)) {
                error = QStringLiteral("the window did not come up");
                return false;
            }
            QTest::mouseClick(fx->form->controls().RadioButton1, Qt::LeftButton);
        } else if (!UseMacMode(*fx->form, pick)) {
            error = QStringLiteral("no interface row shows %1").arg(pick);
            return false;
        }
        TypeMac(*fx->form, kControllerMac);
        if (fx->form->controls().edit1->currentText() != kControllerMac) {
            error = QStringLiteral("the MAC field shows %1").arg(fx->form->controls().edit1->currentText());
            return false;
        }
        return true;
    }

    // The wire with the link alone in the program's namespace, opened as the window opens it.
    bool setUpLink(QString &error)
    {
        if (!setUpWire(error))
            return false;
        NetnsScope inside(wire.op);
        if (!inside.entered()) {
            error = inside.errorText();
            return false;
        }
        link = std::make_unique<ControllerLink>();
        link->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
        if (!link->open()) {
            error = link->listenerErrorText();
            return false;
        }
        return true;
    }

    bool startSimulator(const QStringList &options, QString &error)
    {
        if (sim.startInNamespace(wire.ctl, QStringList{QStringLiteral("--listen"),
                                                      QString::fromLatin1(ControllerWire::ControllerIp)}
                                               + options))
            return true;
        error = sim.errorText();
        return false;
    }

    // The operator's test signal, from inside the program's namespace, where the capture
    // handle must be opened.
    void pressTestSignal()
    {
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        QTest::mouseClick(fx->form->controls().Button4, Qt::LeftButton);
    }

    // One request with `body` through the link, from the program's interface on the wire,
    // with the controller's address as the window shows it for the MAC.
    void sendByLink(const QString &body)
    {
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        const ControllerLink::RawStatus status =
            link->sendByMac(QString::fromLatin1(ControllerWire::ProgramDevice), QString::fromLatin1(ControllerWire::ProgramIp),
                            kControllerMac, body, ControllerIpFromMac(kControllerMac));
        QCOMPARE(status, ControllerLink::RawStatus::Sent);
    }

    ~Bench()
    {
        sim.stop();
        fx.reset();
        link.reset();
    }

private:
    bool setUpWire(QString &error)
    {
        if (!wire.setUp() || !wire.guard.ip({QStringLiteral("-n"), wire.op, QStringLiteral("link"), QStringLiteral("set"),
                                             QStringLiteral("veth-op"), QStringLiteral("address"),
                                             QStringLiteral("02:aa:bb:cc:dd:0a")})) {
            error = wire.guard.errorText();
            return false;
        }
        return true;
    }
};
} // namespace

class TestRawFrameNetns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("raw-frame tests need root (CAP_NET_ADMIN and CAP_SYS_ADMIN) and iproute2 to build private "
                  "network namespaces; run the tests as root to include them");
        // Debian names the library by its old soname.
        QVERIFY2(u_LibpCap::Load(), "libpcap did not load");
        QVERIFY(QFile::exists(ControllerSimProcess::binaryPath()));
    }
    void cleanupTestCase() { u_LibpCap::Unload(); }
    void init() { resetSlot(); }

    // One page asked through the link, and its answer taken.
    void frameAcceptedAndAnswered()
    {
        Bench b;
        QString error;
        QVERIFY2(b.setUpLink(error), qPrintable(error));
        QVERIFY2(b.startSimulator({QStringLiteral("--generate"), QStringLiteral("demo"), QStringLiteral("--seed"),
                                   QStringLiteral("7")},
                                  error),
                 qPrintable(error));
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("demo"), 7);
        QVERIFY(image.size() >= 3 * 512);

        const int filesBefore = openFileCount();
        b.sendByLink(ReadPageBody(0x0004));
        b.link->endRawSender();
        QCOMPARE(openFileCount(), filesBefore); // the capture handle is closed again
        QVERIFY2(b.answerer.boxes.isEmpty(), qPrintable(b.answerer.texts().join(QLatin1Char('|'))));
        QVERIFY(b.link->lastRequestAddress().isEqual(QHostAddress(QString::fromLatin1(ControllerWire::ControllerIp)),
                                                         QHostAddress::TolerantConversion));

        QTRY_COMPARE_WITH_TIMEOUT(ResponseSlot.ResponseArrived, uint8_t(1), 5000);
        QCOMPARE(ResponseSlot.ResponseText, QString::fromLatin1(image.mid(2 * 512, 512).toHex().toUpper()));

        // The simulator logs a request after answering it.
        QTRY_COMPARE(b.sim.logEntries().size(), 1);
        const QList<ControllerSimLogEntry> log = b.sim.logEntries();
        QCOMPARE(log[0].pageAddress(), 4);
        QCOMPARE(log[0].source, QStringLiteral("192.51.171.10:7712"));
        QCOMPARE(log[0].bytes, QByteArray::fromHex("230008DA000004F7"));
    }

    void testSignalAccepted()
    {
        Bench b;
        QString error;
        QVERIFY2(b.setUp(error), qPrintable(error));
        QVERIFY2(b.startSimulator({}, error), qPrintable(error));
        const int filesBefore = openFileCount();
        b.pressTestSignal();
        QCOMPARE(openFileCount(), filesBefore); // the window has ended the helper and its capture handle
        QTRY_COMPARE_WITH_TIMEOUT(b.sim.logEntries().size(), 1, 5000);
        const ControllerSimLogEntry e = b.sim.logEntries().first();
        QCOMPARE(e.kind, QStringLiteral("test"));
        QCOMPARE(e.bytes, QByteArray::fromHex("230006CC000B"));
        // Its echo is not a page answer.
        QTest::qWait(200);
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
        QVERIFY(b.answerer.boxes.isEmpty());
    }

    void strangerOnTheWireIgnored()
    {
        Bench b;
        QString error;
        QVERIFY2(b.setUpLink(error), qPrintable(error));
        // Every answer comes only from 192.51.171.2, an address the program never asked.
        QVERIFY2(b.startSimulator({QStringLiteral("--foreign-from"), QString::fromLatin1(ControllerWire::StrangerIp),
                                   QStringLiteral("--foreign-same"), QStringLiteral("--foreign-only")},
                                  error),
                 qPrintable(error));
        b.sendByLink(ReadPageBody(0));
        QTRY_COMPARE_WITH_TIMEOUT(b.sim.logEntries().size(), 1, 5000);
        QTest::qWait(500);
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
        b.sim.stop();
        QVERIFY(b.sim.summary().foreign >= 1);

        // With the genuine answer after the stranger's copy, only the genuine page is taken.
        QVERIFY2(b.startSimulator({QStringLiteral("--generate"), QStringLiteral("demo"),
                                   QStringLiteral("--foreign-from"), QString::fromLatin1(ControllerWire::StrangerIp)},
                                  error),
                 qPrintable(error));
        b.sendByLink(ReadPageBody(0));
        QTRY_COMPARE_WITH_TIMEOUT(ResponseSlot.ResponseArrived, uint8_t(1), 5000);
        QTest::qWait(200);
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("demo"));
        QCOMPARE(ResponseSlot.ResponseText, QString::fromLatin1(image.left(512).toHex().toUpper()));
    }

    void frameOnTheWire()
    {
        // Look at the frame as the controller's interface sees it: addresses, ports, payload.
        Bench b;
        QString error;
        QVERIFY2(b.setUp(error), qPrintable(error));
        QVERIFY(u_LibpCap::Pcap.pcap_open_live && u_LibpCap::Pcap.pcap_next);
        pcap_t *capture = nullptr;
        {
            NetnsScope inside(b.wire.ctl);
            QVERIFY(inside.entered());
            char err[PCAP_ERRBUF_SIZE] = {0};
            capture = u_LibpCap::Pcap.pcap_open_live("veth-ctl", 2000, 0, 50, err);
            QVERIFY2(capture, err);
        }
        const auto closeCapture = qScopeGuard([&] { u_LibpCap::Close(capture); });
        b.pressTestSignal();
        QVERIFY(b.answerer.boxes.isEmpty());

        QByteArray frame;
        for (int i = 0; i < 100 && frame.isEmpty(); ++i) {
            pcap_pkthdr header{};
            const u_char *data = u_LibpCap::Pcap.pcap_next(capture, &header);
            if (!data)
                continue;
            const QByteArray f(reinterpret_cast<const char *>(data), int(header.caplen));
            if (f.size() >= 42 && f.mid(12, 2) == QByteArray::fromHex("0800") && uint8_t(f[23]) == 0x11
                && f.mid(36, 2) == QByteArray::fromHex("1E23"))
                frame = f;
        }
        QCOMPARE(frame.size(), 48);
        QCOMPARE(frame.left(6), QByteArray::fromHex("00112233AB01"));
        QCOMPARE(frame.mid(6, 6), QByteArray::fromHex(kProgramMac.toLatin1()));
        QCOMPARE(frame.mid(26, 4), QByteArray::fromHex("C033AB0A")); // 192.51.171.10
        QCOMPARE(frame.mid(30, 4), QByteArray::fromHex("C033AB01")); // 192.51.171.1
        QCOMPARE(frame.mid(34, 2), QByteArray::fromHex("1E20"));
        QCOMPARE(frame.mid(42), QByteArray::fromHex("230006CC000B"));
    }

    void adapterMac()
    {
        Bench b;
        QString error;
        QVERIFY2(b.setUp(error), qPrintable(error));
        NetnsScope inside(b.wire.op);
        QVERIFY(inside.entered());
        for (const char *device : {"veth-op", "lo", "mvl-none0", ""}) {
            std::array<uint8_t, 6> mac;
            mac.fill(0x99);
            const QString text = GetAdapterMac(QString::fromLatin1(device), mac);
            const QByteArray bytes(reinterpret_cast<const char *>(mac.data()), 6);
            if (qstrcmp(device, "veth-op") != 0) {
                QCOMPARE(text, QStringLiteral("Failed to get adaptor MAC"));
                QCOMPARE(bytes, QByteArray(6, '\0'));
            } else {
                QCOMPARE(text, QString());
                QCOMPARE(bytes, QByteArray::fromHex(kProgramMac.toLatin1()));
            }
        }
    }

    void sendFailures_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("address 0.0.0.0") << 0 << "veth-op" << "0.0.0.0" << errorText(7745);
        QTest::newRow("no Ethernet address") << 0 << "lo" << "127.0.0.1" << errorText(7752);
        QTest::newRow("no such interface") << 0 << "mvl-none0" << "192.51.171.10"
                                           << QStringLiteral("Ошибка открытия сетевого интерфейса!");
        QTest::newRow("no interface chosen") << -1 << "veth-op" << "192.51.171.10"
                                             << QStringLiteral("Ошибка открытия сетевого интерфейса!");
    }
    void sendFailures()
    {
        QFETCH(int, row);
        QFETCH(QString, device);
        QFETCH(QString, address);
        QFETCH(QString, message);
        Bench b;
        QString error;
        // The interface as start-up lists it and the operator picks it.
        QList<CaptureDevice> devices{DeviceWithAddress(device, address)};
        if (row < 0)
            devices.first().addresses.clear(); // no IPv4 address: nothing to choose
        QVERIFY2(b.setUp(error, devices, row == 0 ? address : QString()), qPrintable(error));
        QVERIFY2(b.startSimulator({}, error), qPrintable(error));
        QCOMPARE(b.fx->form->SelectedAdapterIndex(), row);

        const int filesBefore = openFileCount();
        b.pressTestSignal();
        QCOMPARE(openFileCount(), filesBefore); // whatever was opened is closed
        QCOMPARE(b.answerer.boxes.size(), 1);
        QCOMPARE(b.answerer.boxes[0].text, message);
        QCOMPARE(b.answerer.boxes[0].caption, QStringLiteral("Ошибка"));
        QCOMPARE(b.answerer.boxes[0].icon, QMessageBox::Critical);
        // Nothing reached the controller.
        QTest::qWait(200);
        QVERIFY(b.sim.logEntries().isEmpty());
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
    }
};

QTEST_MAIN(TestRawFrameNetns)
#include "tst_raw_frame_netns.moc"
