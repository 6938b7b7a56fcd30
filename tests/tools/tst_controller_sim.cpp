// The controller simulator over loopback, driven with plain sockets: the answers the
// program's tests rely on, and each fault option doing what it says.
#include "support/controller_sim_process.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

// The simulator serves an image of 6144 pages of 512 bytes, 3145728 bytes in all.
constexpr int kPageBytes = 512;
constexpr int kImageBytes = 6144 * kPageBytes;
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// Builds a read request from a fixed header, the address high byte then low byte, and a last byte
// that brings the sum of all bytes to zero modulo 256. For address 2 the other bytes sum to 263,
// so the last byte is -263 & 0xFF = 249.
QByteArray readPageRequest(int address)
{
    QByteArray packet = QByteArray::fromHex("230008DA00");
    packet.append(char(address >> 8)).append(char(address & 0xFF));
    int sum = 0;
    for (char c : packet)
        sum += quint8(c);
    return packet.append(char(-sum & 0xFF));
}

// Sum of all bytes modulo 256, which is zero for a packet whose checksum byte is right.
int byteSum(const QByteArray &bytes)
{
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    return sum & 0xFF;
}

} // namespace

class TestControllerSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Stops the simulator after every case, so each case starts its own with its own options.
    void cleanup() { m_sim.stop(); }

    void readPageAnswer_data();
    void readPageAnswer();
    void testSignalAnswered();
    void malformedNotAnswered_data();
    void malformedNotAnswered();
    void answerMalformedOption();
    void dropFirstAnswersTheResend();
    void twiceSendsTwoAnswers();
    void truncateCutsTheAnswer();
    void silentAnswersOnlyTestSignals();
    void lateAnswerWhileOthersAreServed();
    void delayOnlyForTheDelayPages();
    void foreignCopyComesFirstFromAnotherAddress();
    void imageOfWrongSizeRefused();
    void demoImageHoldsEventsAndFill();

private:
    bool startSim(const QStringList &arguments);
    void send(const QByteArray &bytes);
    // Datagrams that reach port 7714 until `count` have come or `timeoutMs` has passed.
    QList<QNetworkDatagram> receive(int count, int timeoutMs);
    // Everything answered so far: sends a test signal, whose answer the simulator sends
    // after those of all earlier requests, and gives the datagrams that came before it.
    QList<QNetworkDatagram> receiveUpToFence();

    QTemporaryDir m_dir;
    QString m_imagePath;
    QByteArray m_image;
    // Receives answers on port 7714. m_sender sends from an ephemeral port, so an answer sent back
    // to the source port would land there instead.
    QUdpSocket m_listener;
    QUdpSocket m_sender;
    ControllerSimProcess m_sim;
};

void TestControllerSim::initTestCase()
{
    QVERIFY2(QFile::exists(ControllerSimProcess::binaryPath()), "build the controller_sim target first");
    // If another program holds port 7714, binding fails here and the whole run stops.
    QVERIFY2(m_listener.bind(kLoopback, 7714), qPrintable(QStringLiteral("port 7714: %1").arg(m_listener.errorString())));
    QVERIFY(m_sender.bind(kLoopback, 0));
    // Every byte different from its page's neighbours, so a wrong page or offset shows.
    m_image.resize(kImageBytes);
    for (int i = 0; i < kImageBytes; ++i)
        m_image[i] = char((i * 7 + i / kPageBytes * 13 + i / 256) & 0xFF);
    m_imagePath = m_dir.filePath(QStringLiteral("memory.bin"));
    QFile file(m_imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(m_image), qint64(kImageBytes));
}

bool TestControllerSim::startSim(const QStringList &arguments)
{
    // Anything left from an earlier case would be taken for an answer.
    while (m_listener.hasPendingDatagrams())
        m_listener.receiveDatagram();
    // A start failure is logged with its reason and reported to the caller, which wraps the call
    // in QVERIFY.
    if (!m_sim.start(arguments)) {
        qWarning("%s", qPrintable(m_sim.errorText()));
        return false;
    }
    return true;
}

void TestControllerSim::send(const QByteArray &bytes)
{
    // Requests go to port 7715, the simulator's port. A short write records a failure for the
    // current case.
    QCOMPARE(m_sender.writeDatagram(bytes, kLoopback, 7715), qint64(bytes.size()));
}

QList<QNetworkDatagram> TestControllerSim::receive(int count, int timeoutMs)
{
    // Drains whatever is queued, then waits only for the time left, so a slow trickle still stops
    // at timeoutMs. It can return more than count when several datagrams were queued.
    QList<QNetworkDatagram> got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count) {
        while (m_listener.hasPendingDatagrams())
            got.append(m_listener.receiveDatagram(70000));
        if (got.size() >= count)
            break;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !m_listener.waitForReadyRead(int(left)))
            break;
    }
    return got;
}

QList<QNetworkDatagram> TestControllerSim::receiveUpToFence()
{
    // The simulator sends a test signal back unchanged (see testSignalAnswered), so the fence's
    // answer is recognised by its equal bytes.
    const QByteArray fence = QByteArray::fromHex("230006CC000B");
    send(fence);
    QList<QNetworkDatagram> got;
    QElapsedTimer timer;
    timer.start();
    // Waits up to five seconds in all, collecting everything that arrives before the fence's
    // answer.
    while (timer.elapsed() < 5000) {
        const auto more = receive(1, 5000 - int(timer.elapsed()));
        if (more.isEmpty())
            break;
        for (const auto &datagram : more) {
            if (datagram.data() == fence)
                return got;
            got.append(datagram);
        }
    }
    qWarning("the test signal's answer did not come");
    // A marker datagram is added so that a caller expecting a count, even zero, fails instead of
    // passing on whatever happened to arrive.
    got.append(QNetworkDatagram(QByteArray("no fence")));
    return got;
}

// Page addresses step by 2, and the image offset is address / 2 * 512. So 0x100 reads page 128 at
// offset 65536, and 12286 reads page 6143, the last of the 6144.
void TestControllerSim::readPageAnswer_data()
{
    QTest::addColumn<int>("address");
    QTest::newRow("first page") << 0;
    QTest::newRow("second page") << 2;
    QTest::newRow("page 0x0100") << 0x100;
    QTest::newRow("last page 2FFE") << 12286;
}

void TestControllerSim::readPageAnswer()
{
    QFETCH(int, address);
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath}));
    send(readPageRequest(address));
    const auto got = receive(1, 3000);
    QCOMPARE(got.size(), 1);
    const QByteArray answer = got[0].data();
    // The page starts at offset 13, and 13 + 512 leaves one byte after it. The whole answer must
    // sum to zero, like the request.
    QCOMPARE(answer.size(), 526);
    QCOMPARE(quint8(answer[0]), quint8(0x23));
    QCOMPARE(answer.mid(1, 2), QByteArray::fromHex("020E"));
    QCOMPARE(quint8(answer[3]), quint8(0xDA));
    QCOMPARE(answer.mid(13, kPageBytes), m_image.mid(address / 2 * kPageBytes, kPageBytes));
    QCOMPARE(byteSum(answer), 0);
    // From the controller's port, to port 7714, not back to the request's source port.
    QCOMPARE(got[0].senderAddress(), kLoopback);
    QCOMPARE(got[0].senderPort(), 7715);
    // Nothing else was answered before the fence, and nothing went back to the sender's port.
    QCOMPARE(receiveUpToFence().size(), 0);
    QVERIFY(!m_sender.hasPendingDatagrams());

    m_sim.stop();
    const auto summary = m_sim.summary();
    QVERIFY(summary.valid);
    QCOMPARE(summary.requests, 1);
    QCOMPARE(summary.answers, 1);
    const auto log = m_sim.logEntries();
    // Two log entries: the page request and the fence's test signal.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].pageAddress(), address);
    QCOMPARE(log[0].action, QStringLiteral("answered"));
    QCOMPARE(log[0].bytes, readPageRequest(address));
}

// A test signal is echoed back and counted apart from page requests and malformed packets.
void TestControllerSim::testSignalAnswered()
{
    QVERIFY(startSim({}));
    send(QByteArray::fromHex("230006CC000B"));
    const auto got = receive(1, 3000);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].data(), QByteArray::fromHex("230006CC000B"));
    m_sim.stop();
    const auto summary = m_sim.summary();
    QCOMPARE(summary.testSignals, 1);
    QCOMPARE(summary.requests, 0);
    QCOMPARE(summary.malformed, 0);
}

// Each row is named after what is wrong with its packet, and none of them may be answered.
void TestControllerSim::malformedNotAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("wrong checksum") << QByteArray::fromHex("230008DA000000FC");
    QTest::newRow("length field 9") << QByteArray::fromHex("230009DA000000FA");
    QTest::newRow("7 bytes") << QByteArray::fromHex("230007DA0000FC");
    QTest::newRow("9 bytes") << QByteArray::fromHex("230009DA00000000FA");
    QTest::newRow("no marker") << QByteArray::fromHex("240008DA000000FA");
    QTest::newRow("unknown command") << QByteArray::fromHex("230008DB000000FA");
    QTest::newRow("test signal, bad checksum") << QByteArray::fromHex("230006CC000C");
    QTest::newRow("empty") << QByteArray();
}

void TestControllerSim::malformedNotAnswered()
{
    QFETCH(QByteArray, request);
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath}));
    send(request);
    // A good request after it: its answer must be the only one.
    send(readPageRequest(2));
    const auto got = receiveUpToFence();
    // Only the good request for address 2, image page 1, is answered, so a reply to the malformed
    // packet would show up as a second datagram.
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].data().mid(13, kPageBytes), m_image.mid(kPageBytes, kPageBytes));
    m_sim.stop();
    const auto summary = m_sim.summary();
    QCOMPARE(summary.malformed, 1);
    QCOMPARE(summary.requests, 1);
    const auto log = m_sim.logEntries();
    // Three log entries: the malformed packet, the good request and the fence.
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[0].kind.startsWith(QLatin1String("malformed:")), qPrintable(log[0].kind));
    QCOMPARE(log[0].action, QStringLiteral("ignored"));
    QCOMPARE(log[0].bytes, request);
}

void TestControllerSim::answerMalformedOption()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--answer-malformed")}));
    send(QByteArray::fromHex("230008DA000004FC")); // page 4, wrong checksum
    const auto got = receive(1, 3000);
    QCOMPARE(got.size(), 1);
    // --answer-malformed answers despite the bad checksum, and address 4 maps to page 2. The
    // summary still counts the packet as malformed.
    QCOMPARE(got[0].data().mid(13, kPageBytes), m_image.mid(2 * kPageBytes, kPageBytes));
    m_sim.stop();
    QCOMPARE(m_sim.summary().malformed, 1);
}

// The test expects --drop-first 1 with --drop-pages 4 to swallow only the first request for
// address 4. The earlier request for 2 and the resend for 4 are answered, giving 3 requests, 1
// drop and 2 answers.
void TestControllerSim::dropFirstAnswersTheResend()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--drop-first"), QStringLiteral("1"),
                      QStringLiteral("--drop-pages"), QStringLiteral("4")}));
    send(readPageRequest(2));
    QCOMPARE(receive(1, 3000).size(), 1);
    send(readPageRequest(4));
    // The fence proves that the first request for 4 got no answer at all, rather than a slow one.
    QCOMPARE(receiveUpToFence().size(), 0);
    send(readPageRequest(4));
    const auto got = receive(1, 3000);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].data().mid(13, kPageBytes), m_image.mid(2 * kPageBytes, kPageBytes));
    m_sim.stop();
    const auto summary = m_sim.summary();
    QCOMPARE(summary.requests, 3);
    QCOMPARE(summary.dropped, 1);
    QCOMPARE(summary.answers, 2);
}

void TestControllerSim::twiceSendsTwoAnswers()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--twice")}));
    send(readPageRequest(6));
    // Both copies arrive before the fence's answer and are identical.
    const auto got = receiveUpToFence();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].data(), got[1].data());
    QCOMPARE(got[0].data().mid(13, kPageBytes), m_image.mid(3 * kPageBytes, kPageBytes));
}

void TestControllerSim::truncateCutsTheAnswer()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--truncate"), QStringLiteral("100")}));
    send(readPageRequest(8));
    const auto got = receive(1, 3000);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].data().size(), 100);
    QCOMPARE(quint8(got[0].data()[3]), quint8(0xDA));
    // --truncate 100 keeps the header but only 100 - 13 = 87 bytes of page 4's data, with nothing
    // after them.
    QCOMPARE(got[0].data().mid(13), m_image.mid(4 * kPageBytes, 100 - 13));
}

void TestControllerSim::silentAnswersOnlyTestSignals()
{
    QVERIFY(startSim({QStringLiteral("--silent")}));
    send(readPageRequest(0));
    send(readPageRequest(0));
    // The two page requests are dropped, and only the fence's test signal is answered.
    QCOMPARE(receiveUpToFence().size(), 0);
    m_sim.stop();
    const auto summary = m_sim.summary();
    QCOMPARE(summary.requests, 2);
    QCOMPARE(summary.dropped, 2);
    QCOMPARE(summary.testSignals, 1);
}

void TestControllerSim::lateAnswerWhileOthersAreServed()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--late-ms"), QStringLiteral("400"),
                      QStringLiteral("--late-pages"), QStringLiteral("10")}));
    QElapsedTimer timer;
    timer.start();
    send(readPageRequest(10));
    send(readPageRequest(12));
    const auto first = receive(1, 3000);
    QCOMPARE(first.size(), 1);
    // Bytes 5 and 6 carry the address, so 000C means page 12's answer came first while address
    // 10's was held back.
    QCOMPARE(first[0].data().mid(5, 2), QByteArray::fromHex("000C"));
    const auto late = receive(1, 3000);
    QCOMPARE(late.size(), 1);
    // The timer started before the first send, so it covers at least the 400 ms that address 10 is
    // held.
    QVERIFY2(timer.elapsed() >= 400, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(late[0].data().mid(13, kPageBytes), m_image.mid(5 * kPageBytes, kPageBytes));
}

// Page 10 is delayed, page 12 is not: 12's answer overtakes 10's, and 10's comes after the delay.
void TestControllerSim::delayOnlyForTheDelayPages()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--delay-ms"), QStringLiteral("300"),
                      QStringLiteral("--delay-pages"), QStringLiteral("10")}));
    QElapsedTimer timer;
    timer.start();
    send(readPageRequest(10));
    send(readPageRequest(12));
    const auto first = receive(1, 3000);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].data().mid(5, 2), QByteArray::fromHex("000C"));
    // Address 12 reads image page 6.
    QCOMPARE(first[0].data().mid(13, kPageBytes), m_image.mid(6 * kPageBytes, kPageBytes));
    const auto delayed = receive(1, 3000);
    QCOMPARE(delayed.size(), 1);
    // Address 10's answer, image page 5, comes at least 300 ms after the timer started.
    QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(delayed[0].data().mid(5, 2), QByteArray::fromHex("000A"));
    QCOMPARE(delayed[0].data().mid(13, kPageBytes), m_image.mid(5 * kPageBytes, kPageBytes));
}

void TestControllerSim::foreignCopyComesFirstFromAnotherAddress()
{
    QVERIFY(startSim({QStringLiteral("--image"), m_imagePath, QStringLiteral("--foreign-from"),
                      QStringLiteral("127.0.0.2")}));
    send(readPageRequest(0));
    const auto got = receive(2, 3000);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].senderAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(got[0].data().mid(13, kPageBytes) != m_image.left(kPageBytes));
    QCOMPARE(got[1].senderAddress(), kLoopback);
    QCOMPARE(got[1].data().mid(13, kPageBytes), m_image.left(kPageBytes));
}

void TestControllerSim::imageOfWrongSizeRefused()
{
    const QString path = m_dir.filePath(QStringLiteral("short.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_image.left(kImageBytes - 1));
    file.close();
    QVERIFY(!m_sim.start({QStringLiteral("--image"), path}));
    // 3145727 is kImageBytes - 1, the size of the file written, and the error must name it.
    QVERIFY2(m_sim.errorText().contains(QLatin1String("3145727")), qPrintable(m_sim.errorText()));
}

// The demo and download tests expect thousands of events in 2026 in time order, some
// records with impossible dates, and fill patterns after them.
void TestControllerSim::demoImageHoldsEventsAndFill()
{
    QString error;
    // Generated in memory without starting the simulator; the error text explains a wrong size.
    const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("demo"), 1, &error);
    QVERIFY2(image.size() == kImageBytes, qPrintable(error));
    int events = 0, badDates = 0, fill = 0, zeroKey = 0;
    QDateTime previous;
    bool ordered = true;
    // The image is read as 16-byte records, 3145728 / 16 = 196608 of them, each counted below as
    // fill, a bad date or an event.
    for (int offset = 0; offset < kImageBytes; offset += 16) {
        const QByteArray r = image.mid(offset, 16);
        // Records made entirely of 0x00, 0xFF or 0xAA bytes are fill.
        if (r == QByteArray(16, '\0') || r == QByteArray(16, '\xFF') || r == QByteArray(16, '\xAA')) {
            ++fill;
            continue;
        }
        const auto b = [&r](int i) { return int(quint8(r[i])); };
        // Every other record must start with a value from 11 to 29, read as the year 2000 + b(0);
        // for example, 26 gives 2026.
        QVERIFY2(b(0) >= 11 && b(0) <= 29, qPrintable(r.toHex()));
        const QDate date(2000 + b(0), b(1), b(2));
        // A zero month or a day the calendar lacks, such as 30 February, counts as a bad date and
        // is kept out of the order check.
        if (b(1) == 0 || !date.isValid()) {
            ++badDates;
            continue;
        }
        const QDateTime t(date, QTime(b(3), b(4), b(5)));
        QVERIFY(t.isValid());
        QCOMPARE(date.year(), 2026);
        // The comparison is strict, so two events in the same second break the order.
        ordered = ordered && (!previous.isValid() || previous < t);
        previous = t;
        ++events;
        // Counts events whose bytes 9 to 11 are all zero; the test needs at least one.
        zeroKey += b(9) == 0 && b(10) == 0 && b(11) == 0;
    }
    QVERIFY2(events >= 2000 && events <= 5000, qPrintable(QString::number(events)));
    QVERIFY(ordered);
    QVERIFY(badDates >= 3);
    QVERIFY(zeroKey > 0);
    // Every record fell into exactly one class, so none was skipped.
    QCOMPARE(events + badDates + fill, kImageBytes / 16);
}

QTEST_GUILESS_MAIN(TestControllerSim)
#include "tst_controller_sim.moc"
