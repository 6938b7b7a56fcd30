// A download under a flood: while the program reads a controller's whole memory (the
// simulator on 127.0.0.11), two other hosts of the loopback (127.0.0.2 and .3) send
// datagrams shaped as page answers to port 7714 as fast as they can. The session must end
// complete with every page exactly as the memory holds it. The flood is bounded in count
// and time, and stops when the session ends.
#include "download/page_loop.h"
#include "link/controller_link.h"
#include "support/controller_sim_process.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kMostDatagramsPerSender = 20'000'000;
constexpr int kMostFloodSeconds = 180;

// Sends forged answers from `from` to 127.0.0.1:7714 until told to stop, `kMostDatagramsPerSender`
// have gone out or the time is up. Each one echoes a page, so none is refused for its shape.
class Flooder {
public:
    explicit Flooder(const char *from) : m_from(from) {}
    ~Flooder() { stop(); }

    bool start()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_from, &local.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    qint64 sent() const { return m_sent; }

private:
    void run()
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(ControllerLink::kListenPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray answer(526, char(0x5A));
        answer[0] = 0x23;
        answer[1] = 0x02;
        answer[2] = 0x0E;
        answer[3] = char(0xDA);
        answer[4] = 0;
        QElapsedTimer clock;
        clock.start();
        for (qint64 n = 0; !m_stop && n < kMostDatagramsPerSender; ++n) {
            const int page = int(n % 6144) * 2;
            answer[5] = char(page >> 8);
            answer[6] = char(page & 0xFF);
            if (::sendto(m_fd, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
                ++m_sent;
            if ((n & 1023) == 0 && clock.elapsed() > kMostFloodSeconds * 1000)
                break;
        }
    }

    const char *m_from;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
};

} // namespace

class TestLinkFlood : public QObject {
    Q_OBJECT
private slots:
    void sessionCompletesUnderFlood()
    {
        if (!m_privateLoopback)
            QSKIP("needs root and a loopback of its own: the flood must not reach the machine's port 7714");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString error;
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:20000"), 11, &error);
        QVERIFY2(image.size() == 6144 * 512, qPrintable(error));
        const QString imagePath = dir.filePath(QStringLiteral("memory.bin"));
        {
            QFile f(imagePath);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        }
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.11"), QStringLiteral("--image"), imagePath}),
                 qPrintable(sim.errorText()));

        ResponseSlotType slot;
        ControllerLink link(slot);
        QVERIFY2(link.open(), qPrintable(link.listenerErrorText()));
        QStringList pages;
        PageLoop loop;
        loop.controller = QStringLiteral("00112233AB0B");
        loop.send = [&](const QString &body) { link.sendByIp(QStringLiteral("127.0.0.11"), body); };
        loop.wait = [&] { link.waitForAnswer(5000); };
        loop.pageDone = [&](int) { pages << slot.ResponseText; };

        Flooder second("127.0.0.2"), third("127.0.0.3");
        QVERIFY(second.start());
        QVERIFY(third.start());
        QTest::qWait(200); // the flood is on before the first request
        QStringList records;
        PageLoopResult result;
        qint64 floodDuringSession = 0;
        QElapsedTimer clock;
        clock.start();
        {
            const ControllerLink::Session session(link);
            const qint64 before = second.sent() + third.sent();
            result = RunPageLoop(loop, slot, records);
            floodDuringSession = second.sent() + third.sent() - before;
        }
        const qint64 sessionMs = clock.elapsed();
        second.stop();
        third.stop();
        qInfo("session %.1f s; flood %lld datagrams during it (%lld and %lld in all)", sessionMs / 1000.0,
              floodDuringSession, second.sent(), third.sent());

        QCOMPARE(result.outcome, PageLoopResult::Outcome::Completed);
        QCOMPARE(result.pagesRead, 6144);
        QCOMPARE(pages.size(), 6144);
        for (int p = 0; p < 6144; ++p) {
            const QString expected = QString::fromLatin1(image.mid(p * 512, 512).toHex().toUpper());
            QVERIFY2(pages[p] == expected, qPrintable(QStringLiteral("page %1").arg(p)));
        }
        // A flood that did not run would prove nothing.
        QVERIFY2(second.sent() > 10000 && third.sent() > 10000, "the flood did not get going");
        QVERIFY(floodDuringSession > 10000);
        // Every request got its answer at once: none was crowded out and sent again.
        sim.stop();
        QCOMPARE(sim.summary().requests, qint64(6144));
    }

public:
    bool m_privateLoopback = false;
};

int main(int argc, char **argv)
{
    QString why;
    const bool privateLoopback = UsePrivateLoopback(&why);
    if (!privateLoopback)
        qInfo("using the machine's loopback (%s)", qPrintable(why));
    QCoreApplication app(argc, argv);
    TestLinkFlood test;
    test.m_privateLoopback = privateLoopback;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_link_flood.moc"
