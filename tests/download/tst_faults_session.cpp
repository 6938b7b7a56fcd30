// A controller (or the network in between) that misbehaves in the middle of a download
// session: answers cut short, answers with bytes appended, answers sent twice, copies from
// another address, and answers too short to be answers at all. The session must end with
// exactly the EventList that those datagrams make, or with "Контроллер не отвечает", never
// with a crash or a half-built list. The expectation is worked out here from the memory image
// and the datagrams the simulator sends, one datagram taken per wait in arrival order.
#include "app/date_field.h"
#include "app/tform1.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/download_session_image.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <deque>

namespace {

constexpr int kAnswerBytes = 526;

// What the simulator is told to do, as far as it changes the datagrams the program sees.
struct Faults {
    int truncate = -1;        // --truncate N; -1: answers whole
    QList<int> truncatePages; // --truncate-pages; empty: every page
    int oversize = 0;         // --oversize N
    QList<int> twicePages;    // --twice --twice-pages
    QString foreign;          // "", "copy" (--foreign-from), "same" (with --foreign-same)
    bool echo = true;         // false: --no-echo, answers do not repeat the page address

    QStringList arguments() const
    {
        QStringList a;
        auto list = [](const QList<int> &pages) {
            QStringList s;
            for (int p : pages)
                s << QString::number(p);
            return s.join(QLatin1Char(','));
        };
        if (truncate >= 0) {
            a << QStringLiteral("--truncate") << QString::number(truncate);
            if (!truncatePages.isEmpty())
                a << QStringLiteral("--truncate-pages") << list(truncatePages);
        }
        if (oversize > 0)
            a << QStringLiteral("--oversize") << QString::number(oversize);
        if (!twicePages.isEmpty())
            a << QStringLiteral("--twice") << QStringLiteral("--twice-pages") << list(twicePages);
        if (!echo)
            a << QStringLiteral("--no-echo");
        if (!foreign.isEmpty()) {
            a << QStringLiteral("--foreign-from") << QStringLiteral("127.0.0.2");
            if (foreign == QLatin1String("same"))
                a << QStringLiteral("--foreign-same");
        }
        return a;
    }
};

// The read-page answer a controller gives for a page address, with the faults applied.
QByteArray answerFor(const QByteArray &image, int address, const Faults &faults)
{
    QByteArray a(13, '\0');
    a[0] = char(0x23);
    a[1] = char(kAnswerBytes >> 8);
    a[2] = char(kAnswerBytes & 0xFF);
    a[3] = char(0xDA);
    if (faults.echo) {
        a[5] = char(address >> 8);
        a[6] = char(address & 0xFF);
    }
    a += address < 2 * kPages ? pageOf(image, address / 2) : QByteArray(kPageBytes, '\xFF');
    int sum = 0;
    for (char c : a)
        sum += quint8(c);
    a += char((256 - sum % 256) % 256);
    a += QByteArray(faults.oversize, '\xEE');
    if (faults.truncate >= 0 && (faults.truncatePages.isEmpty() || faults.truncatePages.contains(address)))
        a.truncate(faults.truncate);
    return a;
}

// A datagram the answer handler takes: at least 7 bytes, 0x23 first, 0xDA fourth; once the
// controller has echoed pages 0 and 2, only an answer that repeats the page asked for.
bool taken(const QByteArray &d, int requiredPage)
{
    if (d.size() < 7 || quint8(d[0]) != 0x23 || quint8(d[3]) != 0xDA)
        return false;
    return requiredPage < 0 || (d[4] == 0 && (quint8(d[5]) << 8 | quint8(d[6])) == requiredPage);
}

// The page address an answer repeats in bytes 4-6, or -1.
int echoedPage(const QByteArray &d)
{
    return d[4] == 0 ? (quint8(d[5]) << 8 | quint8(d[6])) : -1;
}

// One session as the program must see it: the datagrams of each request queue up in arrival
// order, every wait takes the next one the handler accepts (a foreign copy is never heard, so
// it is left out), an empty queue is a time-out, and the resend queues the page's answers
// again; when pages 0 and 2 were answered by answers that echo them, only an answer echoing
// the page is taken from then on (an answer echoing page 0 in page 2's place is set aside for
// one echoing page 2 that follows it, and kept for the next pages when none does). `abortedAt` receives the page address the session gave up
// on, or -1.
Expected expectSession(const QByteArray &image, const Faults &faults, int *abortedAt, QStringList *rawSoFar)
{
    std::deque<QByteArray> queue;
    QStringList raw;
    *abortedAt = -1;
    bool echoes = true;
    for (int address = 0; address < 2 * kPages; address += 2) {
        const int required = echoes && address > 2 ? address : -1;
        std::optional<QByteArray> got;
        for (int attempt = 0; attempt < 2 && !got; ++attempt) {
            const QByteArray answer = answerFor(image, address, faults);
            queue.push_back(answer);
            if (faults.twicePages.contains(address))
                queue.push_back(answer);
            while (!queue.empty() && !got) {
                const QByteArray d = queue.front();
                queue.pop_front();
                if (taken(d, required))
                    got = d;
            }
        }
        if (!got) {
            *abortedAt = address;
            *rawSoFar = raw;
            return Expected();
        }
        if (address == 0 && echoedPage(*got) != 0) {
            echoes = false;
        } else if (address == 2 && echoes && echoedPage(*got) != 2) {
            // An answer repeating page 0 decides nothing at once: one repeating page 2 that
            // comes during the short wait after it is taken instead, and what came before it
            // is dropped; when none comes, whatever came stays for the next pages.
            const auto own = std::find_if(queue.begin(), queue.end(), [](const QByteArray &d) { return taken(d, 2); });
            echoes = echoedPage(*got) == 0 && own != queue.end();
            if (echoes) {
                got = *own;
                queue.erase(queue.begin(), own + 1);
            }
        }
        raw << keptRecords(got->mid(13, kPageBytes));
    }
    return expectFromRaw(raw);
}

} // namespace

Q_DECLARE_METATYPE(Faults)

class TestFaultsSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareSessionImage(m_dir, m_image, m_imagePath);
        if (QTest::currentTestFailed())
            return;
        // The model of this file agrees with the plain reading of the image when nothing goes wrong.
        int aborted = 0;
        QStringList rawSoFar;
        const Expected plain = expectSession(m_image, Faults(), &aborted, &rawSoFar);
        QCOMPARE(aborted, -1);
        const Expected reference = expectFromImage(m_image);
        QCOMPARE(plain.raw, reference.raw);
        QCOMPARE(plain.events, reference.events);
    }

    void completesWithExactList_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("differs"); // how the list differs from the memory's own

        Faults f;
        f.truncate = 100; // 87 data bytes: five records and the first seven bytes of a sixth
        f.truncatePages = {20, 22};
        QTest::newRow("cut inside a record, two pages") << f << "short";
        f = Faults();
        f.truncate = 13; // the header alone: an empty page text
        f.truncatePages = {20};
        QTest::newRow("cut after the header") << f << "fewer";
        f.truncate = 7; // just long enough to be taken
        QTest::newRow("cut to seven bytes") << f << "fewer";
        f = Faults();
        f.truncate = 525; // every answer without its checksum byte
        QTest::newRow("checksum byte missing on every page") << f << "same";
        f = Faults();
        f.oversize = 1;
        QTest::newRow("one byte too many on every page") << f << "same";
        f.oversize = 9000; // beyond what the listener reads of a datagram
        QTest::newRow("9000 bytes too many on every page") << f << "same";
        f = Faults();
        f.twicePages = {20};
        QTest::newRow("page 0x14 answered twice") << f << "same";
        f.twicePages = {20, 0x1000};
        QTest::newRow("pages 0x14 and 0x1000 answered twice") << f << "same";
        f.echo = false;
        QTest::newRow("pages 0x14 and 0x1000 answered twice, no echo") << f << "shifted";
        // The copy of page 0 in page 2's wait decides nothing: page 2's own answer follows it.
        f.echo = true;
        f.twicePages = {0};
        QTest::newRow("page 0 answered twice") << f << "same";
        f.twicePages = {0, 2};
        QTest::newRow("pages 0 and 2 answered twice") << f << "same";
        f.echo = false;
        f.twicePages = {0};
        QTest::newRow("page 0 answered twice, no echo") << f << "shifted";
        f = Faults();
        f.foreign = QStringLiteral("copy");
        QTest::newRow("forged copy from 127.0.0.2 before every answer") << f << "same";
        f.foreign = QStringLiteral("same");
        QTest::newRow("copy with the genuine data from 127.0.0.2") << f << "same";
        f = Faults();
        f.truncate = 100;
        f.truncatePages = {20};
        f.twicePages = {20};
        f.oversize = 3;
        QTest::newRow("cut, duplicated and oversized together") << f << "short";
        f.echo = false;
        QTest::newRow("cut, duplicated and oversized together, no echo") << f << "shifted";
    }

    void completesWithExactList()
    {
        QFETCH(Faults, faults);
        QFETCH(QString, differs);
        int abortedAt = 0;
        QStringList rawSoFar;
        const Expected expected = expectSession(m_image, faults, &abortedAt, &rawSoFar);
        QCOMPARE(abortedAt, -1);
        // The row does what its name says to the expected list.
        const Expected plain = expectFromImage(m_image);
        if (differs == QLatin1String("same")) {
            QCOMPARE(expected.events, plain.events);
        } else if (differs == QLatin1String("fewer")) {
            QVERIFY(expected.events.size() < plain.events.size());
        } else if (differs == QLatin1String("short")) {
            bool shortLine = false;
            for (const QString &line : expected.events)
                shortLine = shortLine || line.size() < 32;
            QVERIFY(shortLine);
        } else {
            QVERIFY(expected.events != plain.events);
        }

        ControllerSimProcess sim;
        QVERIFY2(sim.start(QStringList{QStringLiteral("--image"), m_imagePath} + faults.arguments()),
                 qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(2000);
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, expected);
        // One request per page: no page was asked twice, so no answer was ever missed. A
        // session that took an earlier page's copy as its last page's answer is done before
        // that last request has even reached the simulator's log.
        auto readRequests = [&sim] {
            int n = 0;
            for (const ControllerSimLogEntry &e : sim.logEntries())
                n += e.isReadPage() ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(readRequests(), kPages, 5000);
        const QStringList asked = readPagesAsked(sim);
        QCOMPARE(asked.size(), kPages);
        if (!faults.foreign.isEmpty())
            QCOMPARE(sim.summary().foreign, qint64(kPages));
    }

    // Answers shorter than seven bytes are not answers: the page is asked again, and when
    // the resend fares no better the session gives up there with its message.
    void givesUpOnUnusableAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("abortAt");
        QTest::newRow("page 0x14 cut to six bytes")
            << QStringList{QStringLiteral("--truncate"), QStringLiteral("6"), QStringLiteral("--truncate-pages"),
                           QStringLiteral("20")}
            << 20;
        QTest::newRow("page 0x20 cut to nothing")
            << QStringList{QStringLiteral("--truncate"), QStringLiteral("0"), QStringLiteral("--truncate-pages"),
                           QStringLiteral("32")}
            << 32;
        QTest::newRow("only forged answers from 127.0.0.2")
            << QStringList{QStringLiteral("--foreign-from"), QStringLiteral("127.0.0.2"), QStringLiteral("--foreign-only"),
                           QStringLiteral("--foreign-same")}
            << 0;
    }

    void givesUpOnUnusableAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, abortAt);
        Faults model;
        if (arguments.first() == QLatin1String("--truncate")) {
            model.truncate = arguments.at(1).toInt();
            model.truncatePages = {arguments.at(3).toInt()};
        }
        int abortedAt = 0;
        QStringList rawSoFar;
        if (arguments.first() == QLatin1String("--truncate")) {
            expectSession(m_image, model, &abortedAt, &rawSoFar);
            QCOMPARE(abortedAt, abortAt);
        }

        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(300);
        UseIpMode(f, kMac);
        // A list from an earlier session: it stays, and can still be loaded and exported.
        const QStringList former{QStringLiteral("0F0101000000000000ABCDEF11020000")};
        DOWNLOAD_EVENT_LIST(f, former, f.controls().edit1->currentText());
        ControllerSimProcess sim;
        QVERIFY2(sim.start(QStringList{QStringLiteral("--image"), m_imagePath} + arguments), qPrintable(sim.errorText()));
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList{kNoAnswer});
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QCOMPARE(f.Memo3(), rawSoFar);
        QCOMPARE(f.controls().ProgressBar1->value(), qMax(0, abortAt - 2));
        QCOMPARE(f.Memo1(), former);
        QCOMPARE(f.controls().Label7->text(), QStringLiteral("0"));
        QVERIFY(f.controls().Button2->isEnabled());
        QVERIFY(f.controls().Button5->isEnabled());
        QVERIFY(f.controls().Button6->isEnabled());
        QVERIFY(!f.sessionRunning());
        const QStringList asked = readPagesAsked(sim);
        QCOMPARE(asked.size(), abortAt / 2 + 2);
        QCOMPARE(asked.last(), QString::number(abortAt));
        QCOMPARE(asked.at(asked.size() - 2), QString::number(abortAt));

        // The same window downloads in full from a controller that behaves.
        ControllerSimProcess good;
        QVERIFY2(good.start({QStringLiteral("--image"), m_imagePath}),
                 qPrintable(good.errorText()));
        answerer.clear();
        CLICK_ON(f.controls().Button2);
        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, expectFromImage(m_image));
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_image;
    QString m_imagePath;
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestFaultsSession)
#include "tst_faults_session.moc"
