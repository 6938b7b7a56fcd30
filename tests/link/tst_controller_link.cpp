// ControllerLink's raw-frame send without a window: every failure comes back as a status,
// the helper has ended by then, and the request address is set only by a frame handed over.
// No case here puts a frame on a wire: each stops before the send.
#include "base/movrel_error.h"
#include "link/controller_link.h"
#include "link/sender_filter_posix.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>
#include <netinet/in.h>
#include <sys/socket.h>

Q_DECLARE_METATYPE(ControllerLink::RawStatus)

namespace {

// 526 bytes shaped as a read-page answer, filled with `fill`.
QByteArray PageAnswer(char fill)
{
    QByteArray answer(526, fill);
    answer[0] = '#';
    answer[3] = char(0xDA);
    answer[4] = 0;
    return answer;
}

// "127.0.1.1" .. : `count` addresses from `first` on, counting in the last byte.
QStringList AddressRange(const QString &prefix, int first, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << prefix + QString::number(first + i);
    return out;
}

// Puts an IPv6 address on the loopback; only in a loopback of the test's own.
bool AddLoopbackAddress(const QString &address)
{
    QProcess ip;
    // Without nodad the address is tentative for a moment after `ip` returns, and a socket
    // bound to it at once is refused (EADDRNOTAVAIL) now and then.
    ip.start(QStringLiteral("ip"), {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
                                    address + QStringLiteral("/128"), QStringLiteral("dev"), QStringLiteral("lo"),
                                    QStringLiteral("nodad")});
    if (!ip.waitForFinished(10000))
        return false;
    // An address already there (an earlier row) is fine.
    return ip.exitCode() == 0 || ip.readAllStandardError().contains("already assigned");
}

// A datagram from `from` (any port) to the listener's port on the loopback of its family.
bool SendFrom(const QString &from, char fill)
{
    const QHostAddress source(from);
    QUdpSocket s;
    if (!s.bind(source, 0))
        return false;
    const QHostAddress to = source.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                              : QHostAddress::LocalHost;
    return s.writeDatagram(PageAnswer(fill), to, ControllerLink::kListenPort) == 526;
}

// Loopback delivers at the send: once both sockets are empty, the link has read everything
// the kernel let through.
void DrainListener(const ControllerLink &link)
{
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents();
        const bool pending = (link.listenerV4() && link.listenerV4()->hasPendingDatagrams())
            || (link.listenerV6() && link.listenerV6()->hasPendingDatagrams());
        if (!pending && i >= 3)
            return;
        QTest::qWait(1);
    }
}

int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

} // namespace

class TestControllerLink : public QObject {
    Q_OBJECT
private slots:
    void rawSendFailures_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("interfaceAddress");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<ControllerLink::RawStatus>("status");

        const QString helper = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
        QTest::newRow("no interface") << helper << QString() << "127.0.0.1" << false
                                      << ControllerLink::RawStatus::OpenFailed;
        QTest::newRow("no helper file") << QStringLiteral(MOVREL_BINARY_DIR "/no-such-helper") << "lo" << "127.0.0.1"
                                        << false << ControllerLink::RawStatus::OpenFailed;
        QTest::newRow("interface without address") << helper << "lo" << "0.0.0.0" << true
                                                   << ControllerLink::RawStatus::NoInterfaceAddress;
        QTest::newRow("interface address unreadable") << helper << "lo" << "127.0.0" << true
                                                      << ControllerLink::RawStatus::BadInterfaceAddress;
        // The loopback has no Ethernet address, so no frame can be built for it.
        QTest::newRow("interface without MAC") << helper << "lo" << "127.0.0.1" << true
                                               << ControllerLink::RawStatus::AdapterMacFailed;
    }
    void rawSendFailures()
    {
        QFETCH(QString, helper);
        QFETCH(QString, device);
        QFETCH(QString, interfaceAddress);
        QFETCH(bool, needsRoot);
        QFETCH(ControllerLink::RawStatus, status);
        if (needsRoot && !m_privateLoopback)
            QSKIP("needs root and a loopback of its own: the helper opens the interface");

        ControllerLink link;
        link.rawSendHelperPath = helper;
        const ControllerLink::RawStatus got =
            link.sendByMac(device, interfaceAddress, QStringLiteral("00112233AB01"), TestSignalBody,
                           QStringLiteral("192.51.171.1"));
        QCOMPARE(got, status);
        QCOMPARE(link.rawSenderProcessId(), qint64(0)); // ended before the caller shows anything
        QVERIFY(link.lastRequestAddress().isNull());     // nothing was asked
        QVERIFY(link.lastRequestAlternative().isNull());
    }

    // A host text that names nothing: refused by the link itself, with no name server asked
    // and nothing sent, and nobody counts as the controller asked.
    void sendByIpRefusesNoHost()
    {
        ControllerLink link;
        link.open();
        QVERIFY_THROWS_EXCEPTION(MovrelError, link.sendByIp(QString(), TestSignalBody));
        QVERIFY(link.lastRequestAddress().isNull());
    }

    // The listener's sender check without a window: before a request nobody is heard; after a
    // request to one address, only that address is. Opens the listener on port 7714.
    void senderCheckWithoutWindow()
    {
        ResponseSlotType slot;
        ControllerLink link(slot);
        QByteArray answer(526, '\x11');
        answer[0] = '#';
        answer[3] = char(0xDA);
        QVERIFY(!link.takeAnswer(answer, QHostAddress::LocalHost));
        QCOMPARE(slot.ResponseArrived, uint8_t(0));
        QVERIFY(link.open() || !m_privateLoopback);
        link.sendByIp(QStringLiteral("127.0.0.5"), TestSignalBody);
        QVERIFY(!link.takeAnswer(answer, QHostAddress(QStringLiteral("127.0.0.6"))));
        // The IPv4-mapped form is an IPv6 sender: not the controller asked by IPv4.
        QVERIFY(!link.takeAnswer(answer, QHostAddress(QStringLiteral("::ffff:127.0.0.5"))));
        QCOMPARE(slot.ResponseArrived, uint8_t(0));
        QVERIFY(link.takeAnswer(answer, QHostAddress(QStringLiteral("127.0.0.5"))));
        QCOMPARE(slot.ResponseArrived, uint8_t(1));
        QCOMPARE(slot.ResponseText, QStringLiteral("11").repeated(512));
        QCOMPARE(ResponseSlot.ResponseArrived, uint8_t(0)); // the link fills its own slot only
    }

    // Who counts as the controller asked: exactly its address, of its own family. The forms
    // of IPv6 that carry an IPv4 address are other hosts; so is one loopback for the other.
    void senderTable_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the controller asked") << "127.0.0.5" << "127.0.0.5" << true;
        QTest::newRow("another IPv4 host") << "127.0.0.5" << "127.0.0.6" << false;
        QTest::newRow("IPv4-mapped form") << "127.0.0.5" << "::ffff:127.0.0.5" << false;
        QTest::newRow("IPv4-compatible form") << "127.0.0.5" << "::127.0.0.5" << false;
        QTest::newRow("IPv4-mapped 127.0.0.1") << "127.0.0.1" << "::ffff:127.0.0.1" << false;
        QTest::newRow("IPv4-compatible 127.0.0.1") << "127.0.0.1" << "::127.0.0.1" << false;
        QTest::newRow("::1 for 127.0.0.1") << "127.0.0.1" << "::1" << false;
        QTest::newRow("IPv4-compatible, last byte differing") << "127.1.2.3" << "::127.1.2.3" << false;
        QTest::newRow("IPv6 controller asked") << "::1" << "::1" << true;
        QTest::newRow("127.0.0.1 for ::1") << "::1" << "127.0.0.1" << false;
        QTest::newRow("another IPv6 host") << "::1" << "::2" << false;
    }
    void senderTable()
    {
        QFETCH(QString, asked);
        QFETCH(QString, sender);
        QFETCH(bool, taken);
        if (asked.contains(QLatin1Char(':')) && !QUdpSocket().bind(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback on this machine");
        ResponseSlotType slot;
        ControllerLink link(slot);
        link.openSender();
        link.sendByIp(asked, TestSignalBody); // nobody listens there: the request is lost
        QCOMPARE(link.takeAnswer(PageAnswer(0x22), QHostAddress(sender)), taken);
        QCOMPARE(slot.ResponseArrived, uint8_t(taken ? 1 : 0));
        QCOMPARE(ControllerLink::IsSameSender(QHostAddress(sender), QHostAddress(asked)), taken);
    }

    // The listener's sockets: IPv6 apart from IPv4 (an IPv4 sender arrives as IPv4), and a
    // receive queue larger than the system's default.
    void listenerSockets()
    {
        ControllerLink link;
        QVERIFY2(link.open(), qPrintable(link.listenerErrorText()));
        if (link.listenerV6()->state() == QAbstractSocket::BoundState)
            QCOMPARE(IntOption(int(link.listenerV6()->socketDescriptor()), IPPROTO_IPV6, IPV6_V6ONLY), 1);
        QFile rmemMax(QStringLiteral("/proc/sys/net/core/rmem_max"));
        QFile rmemDefault(QStringLiteral("/proc/sys/net/core/rmem_default"));
        QVERIFY(rmemMax.open(QIODevice::ReadOnly) && rmemDefault.open(QIODevice::ReadOnly));
        const int most = rmemMax.readAll().trimmed().toInt();
        const int usual = rmemDefault.readAll().trimmed().toInt();
        // The kernel grants at most rmem_max (and reports twice what it grants).
        QVERIFY2(link.listenerReceiveBufferSize() >= std::min(most, 2 * 1024 * 1024),
                 qPrintable(QString::number(link.listenerReceiveBufferSize())));
        if (most > usual)
            QVERIFY(link.listenerReceiveBufferSize() > usual);
        // Datagrams from 127.0.0.x arrive as IPv4 senders.
        QList<QHostAddress> heard;
        link.datagramHandler = [&heard](const QByteArray &, const QHostAddress &from) { heard << from; };
        QVERIFY(SendFrom(QStringLiteral("127.0.0.9"), 1));
        QTRY_COMPARE(heard.size(), 1);
        QCOMPARE(heard[0].protocol(), QAbstractSocket::IPv4Protocol);
        QCOMPARE(heard[0], QHostAddress(QStringLiteral("127.0.0.9")));
    }

    // The kernel's filter on the listener: during a session only the senders allowed reach
    // the program at all; without a session every sender does.
    void kernelFilter_data()
    {
        QTest::addColumn<QString>("how");         // "none", "session" (asked by a send) or "set"
        QTest::addColumn<QStringList>("allowed"); // the controller asked, or the set
        QTest::addColumn<QStringList>("senders");
        QTest::addColumn<QStringList>("heard");
        const QStringList v4Set = AddressRange(QStringLiteral("127.0.1."), 1, 40);
        const QStringList v6Set = AddressRange(QStringLiteral("::127.0.2."), 1, kSenderFilterMaxIpv6);
        QTest::newRow("no session: everybody") << "none" << QStringList{"127.0.0.5"}
                                               << QStringList{"127.0.0.5", "127.0.0.6", "::1"}
                                               << QStringList{"127.0.0.5", "127.0.0.6", "::1"};
        QTest::newRow("session: the controller asked alone")
            << "session" << QStringList{"127.0.0.5"}
            << QStringList{"127.0.0.6", "127.0.0.5", "127.0.0.7", "::1", "::127.0.0.5", "127.0.0.5"}
            << QStringList{"127.0.0.5", "127.0.0.5"};
        QTest::newRow("session: IPv6 controller") << "session" << QStringList{"::1"}
                                                  << QStringList{"127.0.0.1", "::127.0.0.1", "::1"} << QStringList{"::1"};
        QTest::newRow("set of 40 IPv4 controllers")
            << "set" << v4Set << QStringList{"127.0.1.1", "127.0.1.41", "127.0.0.1", "127.0.1.20", "127.0.1.40", "::1"}
            << QStringList{"127.0.1.1", "127.0.1.20", "127.0.1.40"};
        QTest::newRow("set of 32 IPv6 controllers")
            << "set" << v6Set << QStringList{"::127.0.2.32", "::127.0.2.33", "::1", "::127.0.2.1", "::127.0.2.17", "127.0.2.1"}
            << QStringList{"::127.0.2.32", "::127.0.2.1", "::127.0.2.17"};
        QTest::newRow("empty set: nobody") << "set" << QStringList{} << QStringList{"127.0.0.1", "::1"} << QStringList{};
    }
    void kernelFilter()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, allowed);
        QFETCH(QStringList, senders);
        QFETCH(QStringList, heard);
        if (!m_privateLoopback)
            QSKIP("needs root and a loopback of its own: the test adds IPv6 addresses to it");
        QStringList addresses = senders + allowed;
        addresses.removeDuplicates();
        for (const QString &a : std::as_const(addresses)) {
            if (a.startsWith(QLatin1String("::")) && a != QLatin1String("::1"))
                QVERIFY2(AddLoopbackAddress(a), qPrintable(a));
        }
        ControllerLink link;
        QVERIFY2(link.open(), qPrintable(link.listenerErrorText()));
        QVERIFY(link.listenerV6()->state() == QAbstractSocket::BoundState);
        QStringList got;
        link.datagramHandler = [&got](const QByteArray &, const QHostAddress &from) { got << from.toString(); };
        if (how == QLatin1String("session")) {
            const ControllerLink::Session session(link);
            link.sendByIp(allowed.value(0), TestSignalBody);
            QVERIFY(link.senderFilterActive());
            for (const QString &from : senders)
                QVERIFY2(SendFrom(from, 3), qPrintable(from));
            DrainListener(link);
        } else {
            if (how == QLatin1String("set")) {
                QList<QHostAddress> set;
                for (const QString &a : allowed)
                    set << QHostAddress(a);
                QVERIFY(link.setAllowedSenders(set));
            } else {
                link.sendByIp(allowed.value(0), TestSignalBody);
                QVERIFY(!link.senderFilterActive());
            }
            for (const QString &from : senders)
                QVERIFY2(SendFrom(from, 3), qPrintable(from));
            DrainListener(link);
        }
        // The two sockets are read in either order.
        got.sort();
        heard.sort();
        QCOMPARE(got, heard);
    }

    // Within a session the filter follows the controller asked; the session's end lifts it.
    void filterFollowsTheControllerAsked()
    {
        if (!m_privateLoopback)
            QSKIP("needs a loopback of its own: strangers' datagrams must not reach the machine's 7714");
        ControllerLink link;
        QVERIFY2(link.open(), qPrintable(link.listenerErrorText()));
        QStringList got;
        link.datagramHandler = [&got](const QByteArray &, const QHostAddress &from) { got << from.toString(); };
        const auto round = [&](const QStringList &from) {
            got.clear();
            for (const QString &a : from)
                SendFrom(a, 4);
            DrainListener(link);
            return got;
        };
        const QStringList both{QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")};
        link.beginSession();
        QCOMPARE(round(both), QStringList{}); // nobody asked yet
        link.endSession();
        // An answer of the last controller asked, still queued when a session begins, is no
        // answer to any of its requests: dropped unread.
        link.sendByIp(QStringLiteral("127.0.0.5"), TestSignalBody);
        QVERIFY(SendFrom(QStringLiteral("127.0.0.5"), 4));
        link.beginSession();
        DrainListener(link);
        QCOMPARE(got, QStringList{});
        link.sendByIp(QStringLiteral("127.0.0.5"), ReadPageBody(0));
        QCOMPARE(round(both), QStringList{"127.0.0.5"});
        link.sendByIp(QStringLiteral("127.0.0.6"), ReadPageBody(0));
        QCOMPARE(round(both), QStringList{"127.0.0.6"});
        link.endSession();
        QVERIFY(!link.senderFilterActive());
        QCOMPARE(round(both), both);
        // A send between sessions leaves the listener open to all.
        link.sendByIp(QStringLiteral("127.0.0.5"), TestSignalBody);
        QCOMPARE(round(both), both);
    }

public:
    bool m_privateLoopback = false;
};

int main(int argc, char **argv)
{
    // As root the test gets a loopback of its own: "lo" below is that one.
    QString why;
    const bool privateLoopback = UsePrivateLoopback(&why);
    if (!privateLoopback)
        qInfo("using the machine's loopback (%s)", qPrintable(why));
    QCoreApplication app(argc, argv);
    TestControllerLink test;
    test.m_privateLoopback = privateLoopback;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_controller_link.moc"
