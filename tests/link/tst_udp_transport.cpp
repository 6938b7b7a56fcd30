#include "base/program_names.h"
#include "app/message_boxes.h"
#include "support/form_fixture.h"
#include "link/command_packet.h"
#include "link/controller_link.h"
#include "support/controller_sim_process.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"

#include <QApplication>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

namespace {
constexpr quint16 kListenPort = 7714;
constexpr quint16 kControllerPort = 7715;

// A socket bound to `address:port`. Other test programs on the machine may hold the port for
// a moment, so binding is retried for a while.
std::unique_ptr<QUdpSocket> bindPeer(const QHostAddress &address, quint16 port)
{
    auto s = std::make_unique<QUdpSocket>();
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (s->bind(address, port, QAbstractSocket::DontShareAddress))
            return s;
        QTest::qWait(100);
    }
    return nullptr;
}

// 526 bytes as a controller answers a read page: 13 leading bytes, 512 data bytes, 1 trailing.
QByteArray pageAnswer(uint8_t fill)
{
    QByteArray d(526, char(fill));
    d[0] = 0x23;
    d[1] = 0x02;
    d[2] = 0x0E;
    d[3] = char(0xDA);
    for (int i = 4; i < 13; ++i)
        d[i] = 0;
    d[525] = 0x77;
    return d;
}

QString pageText(uint8_t fill)
{
    return QString::asprintf("%02X", fill).repeated(512);
}

void resetSlot()
{
    ResponseSlot.ResponseText.clear();
    ResponseSlot.ResponseArrived = 0;
}

// The transport alone, as the window opens it: listener on 7714, sender, answers into ResponseSlot.
struct LinkFixture {
    LinkFixture() { link.open(); }
    ControllerLink link;
};

// Lets the link read everything waiting at its listener (loopback delivers at once).
void drainListener(const ControllerLink &link)
{
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        const bool pending = (link.listenerV4() && link.listenerV4()->hasPendingDatagrams())
            || (link.listenerV6() && link.listenerV6()->hasPendingDatagrams());
        if (!pending && i >= 5)
            return;
        QTest::qWait(2);
    }
}

bool ipv6Loopback()
{
    QUdpSocket s;
    return s.bind(QHostAddress::LocalHostIPv6, 0);
}
} // namespace

class TestUdpTransport : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSlot(); }

    void listenerIsUpFromCreation()
    {
        LinkFixture fx;
        QVERIFY2(fx.link.listenerActive(), qPrintable(fx.link.listenerErrorText()));
        QVERIFY(fx.link.listenerErrorText().isEmpty());
        QCOMPARE(fx.link.listenerV4()->localPort(), kListenPort);
        QVERIFY(fx.link.lastRequestAddress().isNull());
    }

    void requestBytesOnTheWire_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("test signal") << "127.0.0.1" << "CC00" << QByteArray::fromHex("230006CC000B");
        QTest::newRow("last page") << "127.0.0.1" << "DA002FFE" << QByteArray::fromHex("230008DA002FFECE");
        QTest::newRow("first page by name") << "localhost" << "DA000000" << QByteArray::fromHex("230008DA000000FB");
    }
    void requestBytesOnTheWire()
    {
        QFETCH(QString, host);
        QFETCH(QString, body);
        QFETCH(QByteArray, bytes);
        LinkFixture fx;
        QVERIFY2(fx.link.listenerActive(), qPrintable(fx.link.listenerErrorText()));
        auto controller = bindPeer(QHostAddress::LocalHost, kControllerPort);
        QVERIFY2(controller, "port 7715 on 127.0.0.1 stays taken");

        fx.link.sendByIp(host, body);
        QTRY_VERIFY(controller->hasPendingDatagrams());
        const QNetworkDatagram d = controller->receiveDatagram();
        QCOMPARE(d.data().toHex(' ').toUpper(), bytes.toHex(' ').toUpper());
        QVERIFY(d.senderAddress().isEqual(QHostAddress::LocalHost, QHostAddress::TolerantConversion));
        QVERIFY(d.senderPort() != kListenPort); // requests leave from the sender's own port
        QTest::qWait(20);
        QVERIFY(!controller->hasPendingDatagrams()); // sent once, no retry
        QVERIFY(fx.link.lastRequestAddress().isEqual(QHostAddress::LocalHost, QHostAddress::TolerantConversion));
    }

    void answerReachesSlotThroughEventLoop()
    {
        LinkFixture fx;
        QVERIFY2(fx.link.listenerActive(), qPrintable(fx.link.listenerErrorText()));
        auto controller = bindPeer(QHostAddress::LocalHost, kControllerPort);
        QVERIFY2(controller, "port 7715 on 127.0.0.1 stays taken");
        fx.link.sendByIp(QStringLiteral("127.0.0.1"), ReadPageBody(0x2FFE));
        QTRY_VERIFY(controller->hasPendingDatagrams());
        const QNetworkDatagram request = controller->receiveDatagram();
        QCOMPARE(request.data(), QByteArray::fromHex("230008DA002FFECE"));
        // Answered from the controller's port to the listener's port, not to the request's source port.
        controller->writeDatagram(pageAnswer(0x3C), request.senderAddress(), kListenPort);
        QTRY_COMPARE(ResponseSlot.ResponseArrived, uint8_t(1));
        QCOMPARE(ResponseSlot.ResponseText, pageText(0x3C));
    }

    void simulatorAnswerReachesSlot()
    {
        LinkFixture fx;
        QVERIFY(fx.link.listenerActive());
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--generate"),
                            QStringLiteral("demo"), QStringLiteral("--seed"), QStringLiteral("3")}),
                 qPrintable(sim.errorText()));
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("demo"), 3);
        QVERIFY(image.size() > 8 * 512);

        fx.link.sendByIp(QStringLiteral("127.0.0.1"), ReadPageBody(0x000E));
        QTRY_COMPARE(ResponseSlot.ResponseArrived, uint8_t(1));
        QCOMPARE(ResponseSlot.ResponseText, QString::fromLatin1(image.mid(7 * 512, 512).toHex().toUpper()));
        // The simulator logs a request after answering it.
        QTRY_COMPARE(sim.logEntries().size(), 1);
        const QList<ControllerSimLogEntry> log = sim.logEntries();
        QCOMPARE(log[0].bytes, QByteArray::fromHex("230008DA00000EED"));

        // The test signal's echo is no page answer: the slot keeps the page.
        ResponseSlot.ResponseArrived = 0;
        fx.link.sendByIp(QStringLiteral("127.0.0.1"), TestSignalBody);
        QTRY_COMPARE(sim.logEntries().size(), 2);
        drainListener(fx.link);
        QTest::qWait(100);
        drainListener(fx.link);
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
        QCOMPARE(ResponseSlot.ResponseText, QString::fromLatin1(image.mid(7 * 512, 512).toHex().toUpper()));
    }

    void senderCheck_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("answerFrom");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("asked address, any port") << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("foreign address") << "127.0.0.1" << "127.0.0.2" << false;
        QTest::newRow("other controller asked") << "127.0.0.2" << "127.0.0.1" << false;
        QTest::newRow("IPv6 asked and answering") << "::1" << "::1" << true;
        QTest::newRow("IPv6 stranger") << "127.0.0.2" << "::1" << false;
        // An IPv6 sender is never the IPv4 controller asked, not even the other loopback, nor
        // the IPv4-compatible form of its address.
        QTest::newRow("loopback of the other family") << "127.0.0.1" << "::1" << false;
        QTest::newRow("IPv4-compatible form of the controller") << "127.0.0.1" << "::127.0.0.1" << false;
        QTest::newRow("IPv4-compatible form, other address") << "127.0.0.7" << "::127.0.0.7" << false;
    }
    void senderCheck()
    {
        QFETCH(QString, asked);
        QFETCH(QString, answerFrom);
        QFETCH(bool, accepted);
        if ((asked.contains(QLatin1Char(':')) || answerFrom.contains(QLatin1Char(':'))) && !ipv6Loopback())
            QSKIP("no IPv6 loopback on this machine");
        if (answerFrom.startsWith(QLatin1String("::")) && answerFrom != QLatin1String("::1")) {
            // Such a sender needs its address on the loopback: only in a loopback of our own.
            if (!HaveNetworkAdminRights())
                QSKIP("needs root and a loopback of its own to add an IPv6 address");
            // nodad: otherwise the address is tentative for a moment after `ip` returns, and the
            // bind below is refused (EADDRNOTAVAIL) now and then.
            QProcess ip;
            ip.start(QStringLiteral("ip"), {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("replace"),
                                            answerFrom + QStringLiteral("/128"), QStringLiteral("dev"), QStringLiteral("lo"),
                                            QStringLiteral("nodad")});
            QVERIFY(ip.waitForFinished(10000) && ip.exitCode() == 0);
        }
        LinkFixture fx;
        QVERIFY(fx.link.listenerActive());
        // No controller listens at the asked address: the request is simply lost on loopback.
        fx.link.sendByIp(asked, QStringLiteral("DA000000"));

        const QHostAddress from(answerFrom);
        const QHostAddress listener = from.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                                      : QHostAddress::LocalHost;
        QUdpSocket peer;
        QVERIFY(peer.bind(from, 0));
        QCOMPARE(peer.writeDatagram(pageAnswer(0x41), listener, kListenPort), qint64(526));
        drainListener(fx.link);
        if (accepted) {
            QTRY_COMPARE(ResponseSlot.ResponseArrived, uint8_t(1));
            QCOMPARE(ResponseSlot.ResponseText, pageText(0x41));
            return;
        }
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
        QVERIFY(ResponseSlot.ResponseText.isEmpty());

        // The listener itself is fine: the controller asked is heard right after.
        const QHostAddress askedAddress(asked);
        QUdpSocket controller;
        QVERIFY(controller.bind(askedAddress, 0));
        controller.writeDatagram(pageAnswer(0x42), askedAddress.protocol() == QAbstractSocket::IPv6Protocol
                                                       ? QHostAddress::LocalHostIPv6
                                                       : QHostAddress::LocalHost,
                                 kListenPort);
        QTRY_COMPARE(ResponseSlot.ResponseArrived, uint8_t(1));
        QCOMPARE(ResponseSlot.ResponseText, pageText(0x42));
    }

    void nothingHeardBeforeFirstRequest()
    {
        LinkFixture fx;
        QVERIFY(fx.link.listenerActive());
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        peer.writeDatagram(pageAnswer(0x10), QHostAddress::LocalHost, kListenPort);
        drainListener(fx.link);
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
        QVERIFY(ResponseSlot.ResponseText.isEmpty());
    }

    void lateAnswerOfFormerControllerIgnored()
    {
        LinkFixture fx;
        QVERIFY2(fx.link.listenerActive(), qPrintable(fx.link.listenerErrorText()));
        fx.link.sendByIp(QStringLiteral("127.0.0.2"), QStringLiteral("DA000000"));
        fx.link.sendByIp(QStringLiteral("127.0.0.3"), QStringLiteral("DA000000"));
        QUdpSocket former;
        QVERIFY(former.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        former.writeDatagram(pageAnswer(0x20), QHostAddress::LocalHost, kListenPort);
        drainListener(fx.link);
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0));
    }

    // A host the operator types that names no host at all: the address is refused before
    // any name server is asked (a blank is no character of a host name), and the send's
    // error reaches the generic error report.
    void unresolvableHostReachesErrorReport()
    {
        FormFixture fx;
        QVERIFY2(fx.form->listenerActive(), qPrintable(fx.form->listenerErrorText()));
        ModalAnswerer answerer;
        UseIpMode(*fx.form);
        TypeOver(fx.form->controls().Edit4, QStringLiteral("no host"));
        QCOMPARE(fx.form->controls().Edit4->text(), QStringLiteral("no host"));
        QTest::mouseClick(fx.form->controls().Button4, Qt::LeftButton);
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].caption, ApplicationTitle());
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!answerer.boxes[0].text.isEmpty());
        QVERIFY2(answerer.boxes[0].text.contains(QLatin1String("no host")), qPrintable(answerer.boxes[0].text));
        QVERIFY(answerer.boxes[0].text.endsWith(QLatin1Char('.')));
    }

    void failedSendReachesErrorReport()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for a private network namespace");
        // In an empty namespace there is no route anywhere, so the send fails and nothing leaves.
        NetnsGuard guard;
        const QString ns = guard.create(QStringLiteral("mvl-udp"));
        QVERIFY2(!ns.isEmpty(), qPrintable(guard.errorText()));
        QString message;
        std::unique_ptr<FormFixture> fx;
        {
            NetnsScope inside(ns);
            QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
            // What the link itself says of this send there, for the box to be held against.
            {
                LinkFixture link;
                try {
                    link.link.sendByIp(QStringLiteral("10.1.2.3"), TestSignalBody);
                } catch (const MovrelError &e) {
                    message = e.text();
                }
            }
            fx = std::make_unique<FormFixture>();
        }
        QVERIFY2(message.contains(QLatin1String("10.1.2.3")), qPrintable(message));
        ModalAnswerer answerer;
        // The operator's test signal towards a controller typed in at that address.
        UseIpMode(*fx->form);
        TypeOver(fx->form->controls().Edit4, QStringLiteral("10.1.2.3"));
        QCOMPARE(fx->form->controls().Edit4->text(), QStringLiteral("10.1.2.3"));
        QTest::mouseClick(fx->form->controls().Button4, Qt::LeftButton);
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].caption, ApplicationTitle());
        QCOMPARE(answerer.boxes[0].text, ErrorReportText(message));
        fx.reset();
    }

    void portTakenIsReportedAtOnce()
    {
        // Whoever holds the port, ourselves or another program, the window must say so.
        QUdpSocket holder;
        holder.bind(QHostAddress::AnyIPv4, kListenPort, QAbstractSocket::DontShareAddress);
        ModalAnswerer answerer;
        FormFixture fx;
        QVERIFY(!fx.form->listenerActive());
        const QString text = fx.form->listenerErrorText();
        QVERIFY(text.contains(QLatin1String("7714")));
        QVERIFY(text.contains(QStringLiteral("занят")));
        QTRY_COMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].caption, QStringLiteral("Ошибка"));
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[0].text, text);

        // The program goes on: the operator's test signal still goes out.
        auto controller = bindPeer(QHostAddress::LocalHost, kControllerPort);
        QVERIFY(controller);
        UseIpMode(*fx.form);
        QTest::mouseClick(fx.form->controls().Button4, Qt::LeftButton);
        QTRY_VERIFY(controller->hasPendingDatagrams());
        QCOMPARE(controller->receiveDatagram().data(), QByteArray::fromHex("230006CC000B"));
        QTest::qWait(50);
        QCOMPARE(answerer.boxes.size(), 1); // told once
    }

    void windowGoneBeforeEventLoopShowsNoBox()
    {
        QUdpSocket holder;
        holder.bind(QHostAddress::AnyIPv4, kListenPort, QAbstractSocket::DontShareAddress);
        ModalAnswerer answerer;
        { FormFixture fx; }
        QTest::qWait(50);
        QVERIFY(answerer.boxes.isEmpty());
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestUdpTransport)
#include "tst_udp_transport.moc"
