// The page loop of a download session against a scripted controller: no sockets, no window.
// The script decides, for every request, during which wait its answer arrives (or that none
// does), so resends, late answers and silent pages are exact and take no time.
#include "download/page_loop.h"
#include "link/command_packet.h"
#include "link/hex.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QTimer>
#include <QtTest>

namespace {

// A read-page answer as the controller sends it: '#', length, 0xDA, then 00 AH AL when it
// echoes its page (else 01 00 00, or 00 00 00 with `zeros`), six more header bytes, the data
// and a checksum byte.
QByteArray answerFor(int page, bool echoes, int dataBytes, bool zeros = false)
{
    QByteArray d(13 + dataBytes + 1, '\0');
    d[0] = '#';
    d[1] = char((d.size() >> 8) & 0xFF);
    d[2] = char(d.size() & 0xFF);
    d[3] = char(0xDA);
    d[4] = echoes || zeros ? 0 : 1;
    d[5] = echoes ? char(page >> 8) : 0;
    d[6] = echoes ? char(page & 0xFF) : 0;
    for (int i = 0; i < dataBytes; ++i) {
        const int record = i / 16, at = i % 16;
        // Year byte 16 (2016) keeps the record; the rest tells page and record apart.
        const int value = at == 0 ? 16 : at == 1 ? 1 + record % 12 : at == 6 ? page >> 8 : at == 7 ? page & 0xFF
                        : at == 8 ? record : 0x30 + at;
        d[13 + i] = char(value);
    }
    return d;
}

// The records RunPageLoop must keep from an answer with this many data bytes.
QStringList recordsOf(int page, int dataBytes)
{
    // A short answer's checksum byte falls into its data part, as on the wire.
    const QString hex = QString::fromLatin1(answerFor(page, true, dataBytes).mid(13, 512).toHex().toUpper());
    QStringList out;
    // Only slices that start with the year byte 16 are records; a lone checksum byte is not.
    for (qsizetype from = 0; from < hex.size(); from += 32) {
        if (hex.mid(from, 2) == QLatin1String("10"))
            out.append(hex.mid(from, 32));
    }
    return out;
}

enum class Fate { Answered, FirstSilent, Silent, FirstLate, Twice, Thrice };
using Fates = QMap<int, Fate>;
using DataBytes = QMap<int, int>; // page -> data bytes of its answer

struct ScriptedController {
    ResponseSlotType &slot;
    bool echoes = true;
    bool zeros = false;        // not echoing: bytes 4-6 all 00 rather than 01 00 00
    QMap<int, Fate> fates;     // pages not listed are answered at once
    QMap<int, int> dataBytes;  // pages not listed answer with 512 data bytes

    QList<int> requests;       // page of every request, in order
    int waits = 0;
    // Answers on the wire, in order of arrival, each with the wait from which it is there.
    // Like datagrams in a socket, those not read when a wait ends stay for the next one.
    QList<QPair<int, QByteArray>> wire;
    QMap<int, int> timesAsked;

    void send(const QString &body)
    {
        const int page = int(HexToInt64(QStringView(body).right(4)));
        requests.append(page);
        const int asked = ++timesAsked[page];
        const Fate fate = fates.value(page, Fate::Answered);
        const QByteArray answer = answerFor(page, echoes, dataBytes.value(page, 512), zeros);
        const int thisWait = waits + 1;
        switch (fate) {
        case Fate::Answered:
            wire.append({thisWait, answer});
            break;
        case Fate::Thrice:
            wire.append({thisWait, answer});
            Q_FALLTHROUGH();
        case Fate::Twice:
            wire.append({thisWait, answer});
            wire.append({thisWait, answer});
            break;
        case Fate::FirstSilent:
            if (asked > 1)
                wire.append({thisWait, answer});
            break;
        case Fate::Silent:
            break;
        case Fate::FirstLate:
            // Each answer comes one wait late: the first during the resend's wait, the
            // resend's during the next page's wait, ahead of that page's own answer.
            wire.append({thisWait + 1, answer});
            break;
        }
    }
    // Reads what has arrived until an answer is taken, as the window's wait does.
    void wait()
    {
        ++waits;
        take();
    }
    // A short wait inside the current one: it sees what the current request brought.
    QList<int> shortWaits;
    void waitAtMost(int milliseconds)
    {
        shortWaits.append(milliseconds);
        take();
    }
    void take()
    {
        while (!slot.ResponseArrived && !wire.isEmpty() && wire.first().first <= waits)
            TakeReadPageAnswer(slot, wire.takeFirst().second);
    }
};

} // namespace

Q_DECLARE_METATYPE(Fate)

class TestPageLoop : public QObject {
    Q_OBJECT

private slots:
    void loop_data()
    {
        QTest::addColumn<bool>("echoes");
        QTest::addColumn<int>("lastPage");
        QTest::addColumn<Fates>("fates");
        QTest::addColumn<DataBytes>("dataBytes");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QList<int>>("requests");
        QTest::addColumn<QList<int>>("pagesKept"); // pages whose records are kept, in order

        const QList<int> five{0, 2, 4, 6, 8};
        QTest::newRow("every page answered, echoing") << true << 8 << QMap<int, Fate>{} << QMap<int, int>{} << true
                                                      << five << five;
        QTest::newRow("every page answered, order of arrival")
            << false << 8 << QMap<int, Fate>{} << QMap<int, int>{} << true << five << five;
        QTest::newRow("page answered only on its resend")
            << true << 8 << QMap<int, Fate>{{4, Fate::FirstSilent}} << QMap<int, int>{} << true
            << QList<int>{0, 2, 4, 4, 6, 8} << five;
        QTest::newRow("first page answered only on its resend, order of arrival")
            << false << 8 << QMap<int, Fate>{{0, Fate::FirstSilent}} << QMap<int, int>{} << true
            << QList<int>{0, 0, 2, 4, 6, 8} << five;
        QTest::newRow("late first answer counted at the resend, its repeat dropped")
            << true << 8 << QMap<int, Fate>{{6, Fate::FirstLate}} << QMap<int, int>{} << true
            << QList<int>{0, 2, 4, 6, 6, 8} << five;
        QTest::newRow("silent page: no answer, earlier records kept")
            << true << 8 << QMap<int, Fate>{{4, Fate::Silent}} << QMap<int, int>{} << false
            << QList<int>{0, 2, 4, 4} << QList<int>{0, 2};
        QTest::newRow("silent first page") << false << 8 << QMap<int, Fate>{{0, Fate::Silent}} << QMap<int, int>{}
                                           << false << QList<int>{0, 0} << QList<int>{};
        QTest::newRow("silent last page of the memory")
            << true << kLastPage << QMap<int, Fate>{{kLastPage, Fate::Silent}} << QMap<int, int>{} << false
            << QList<int>{} << QList<int>{};
        QTest::newRow("short answers: part of a record, no data at all")
            << true << 8 << QMap<int, Fate>{} << QMap<int, int>{{2, 40}, {6, 0}} << true << five << five;
        QTest::newRow("whole memory") << true << kLastPage << QMap<int, Fate>{} << QMap<int, int>{} << true
                                      << QList<int>{} << QList<int>{};
    }

    void loop()
    {
        QFETCH(bool, echoes);
        QFETCH(int, lastPage);
        QFETCH(Fates, fates);
        QFETCH(DataBytes, dataBytes);
        QFETCH(bool, completed);
        QFETCH(QList<int>, requests);
        QFETCH(QList<int>, pagesKept);

        // The whole memory: every page once, the silent one twice at the end.
        const bool wholeMemory = lastPage == kLastPage;
        if (wholeMemory) {
            for (int page = kFirstPage; page <= kLastPage; page += kPageStep) {
                requests.append(page);
                if (fates.value(page) == Fate::Silent)
                    requests.append(page);
                else
                    pagesKept.append(page);
            }
        }

        ResponseSlotType slot;
        slot.RequiredPage = 1234; // whatever an earlier session left
        ScriptedController controller{slot};
        controller.echoes = echoes;
        controller.fates = fates;
        controller.dataBytes = dataBytes;

        QList<int> progress;
        QList<int> silent;
        int requiredDuringBox = -2;
        PageLoop loop;
        loop.controller = QStringLiteral("001122AB0001");
        loop.lastPage = lastPage;
        loop.send = [&](const QString &body) { controller.send(body); };
        loop.wait = [&] { controller.wait(); };
        loop.waitAtMost = [&](int milliseconds) { controller.waitAtMost(milliseconds); };
        loop.pageDone = [&](int page) { progress.append(page); };
        loop.noAnswer = [&](int page) {
            silent.append(page);
            requiredDuringBox = slot.RequiredPage;
        };
        QStringList records{QStringLiteral("kept from before")};
        QElapsedTimer timer;
        timer.start();
        const PageLoopResult result = RunPageLoop(loop, slot, records);
        qInfo("%d requests in %lld ms", int(controller.requests.size()), timer.elapsed());

        QCOMPARE(result.outcome == PageLoopResult::Outcome::Completed, completed);
        QCOMPARE(result.controller, loop.controller);
        QCOMPARE(controller.requests, requests);
        QCOMPARE(progress, pagesKept);
        QCOMPARE(result.pagesRead, int(pagesKept.size()));

        QStringList expected{QStringLiteral("kept from before")};
        for (int page : pagesKept)
            expected += recordsOf(page, dataBytes.value(page, 512));
        QCOMPARE(records.size(), expected.size());
        QCOMPARE(records, expected);

        if (completed) {
            QCOMPARE(result.failedPage, -1);
            QVERIFY(silent.isEmpty());
        } else {
            QCOMPARE(silent, QList<int>{requests.last()});
            QCOMPARE(result.failedPage, requests.last());
            // The box comes while the page is still the one asked for; an answer for another
            // page arriving meanwhile is not taken for it.
            const bool holding = echoes && result.failedPage > kFirstPage + kPageStep;
            QCOMPARE(requiredDuringBox, holding ? result.failedPage : -1);
        }
        QCOMPARE(slot.RequiredPage, -1); // the next session starts with every answer judged alike
        // Neither kind of controller here leaves the second page in doubt.
        QCOMPARE(controller.shortWaits, QList<int>());
    }

    // How the first two pages decide between holding the controller to its pages and order
    // of arrival, when copies of the first page's answer turn up where the second page's is
    // awaited, and for a controller that writes zeros where others repeat the page. Each row
    // must give the memory exactly as the controller holds it, and the short wait at most
    // once.
    void echoDetection_data()
    {
        QTest::addColumn<QString>("bytes4to6"); // "page", "zeros" or "010000"
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<Fates>("fates");
        QTest::addColumn<QList<int>>("requests");
        QTest::addColumn<QList<int>>("pagesKept");
        QTest::addColumn<int>("shortWaits"); // calls of waitAtMost, all in page 2's one short wait

        const QList<int> five{0, 2, 4, 6, 8};
        const int once = 1;
        const int none = 0;
        QTest::newRow("page 0 answered twice") << "page" << 0 << Fates{{0, Fate::Twice}} << five << five << once;
        // The second copy comes during the short wait too; the answer for page 2 after it.
        QTest::newRow("page 0 answered three times")
            << "page" << 0 << Fates{{0, Fate::Thrice}} << five << five << 2;
        // The first answer is taken during the resend's wait; the resend's own answer comes
        // during page 2's wait, ahead of page 2's.
        QTest::newRow("page 0's first answer late")
            << "page" << 0 << Fates{{0, Fate::FirstLate}} << QList<int>{0, 0, 2, 4, 6, 8} << five << once;
        QTest::newRow("page 2 answered twice") << "page" << 0 << Fates{{2, Fate::Twice}} << five << five << none;
        QTest::newRow("page 0 only on its resend") << "page" << 0 << Fates{{0, Fate::FirstSilent}}
                                                   << QList<int>{0, 0, 2, 4, 6, 8} << five << none;
        QTest::newRow("zeros, every page answered") << "zeros" << 0 << Fates() << five << five << once;
        QTest::newRow("zeros, page 2 only on its resend")
            << "zeros" << 0 << Fates{{2, Fate::FirstSilent}} << QList<int>{0, 2, 2, 4, 6, 8} << five << once;
        // Without the page in its answers nothing tells a copy from an answer: order of arrival,
        // as for any controller that does not repeat its pages, and no answer lost to the short
        // wait (page 2's copy, taken during it, is page 4's answer by order of arrival).
        QTest::newRow("zeros, page 4 answered twice")
            << "zeros" << 0 << Fates{{4, Fate::Twice}} << five << QList<int>{0, 2, 4, 4, 6} << once;
        QTest::newRow("zeros, page 2 answered twice")
            << "zeros" << 0 << Fates{{2, Fate::Twice}} << five << QList<int>{0, 2, 2, 4, 6} << 2;
        QTest::newRow("zeros, page 0 answered twice")
            << "zeros" << 0 << Fates{{0, Fate::Twice}} << five << QList<int>{0, 0, 2, 4, 6} << 2;
        QTest::newRow("zeros, first page not 0000")
            << "zeros" << 10 << Fates() << QList<int>{10, 12, 14, 16, 18} << QList<int>{10, 12, 14, 16, 18} << none;
        QTest::newRow("01 00 00, every page answered") << "010000" << 0 << Fates() << five << five << none;
    }

    void echoDetection()
    {
        QFETCH(QString, bytes4to6);
        QFETCH(int, firstPage);
        QFETCH(Fates, fates);
        QFETCH(QList<int>, requests);
        QFETCH(QList<int>, pagesKept);
        QFETCH(int, shortWaits);

        ResponseSlotType slot;
        ScriptedController controller{slot};
        controller.echoes = bytes4to6 == QLatin1String("page");
        controller.zeros = bytes4to6 == QLatin1String("zeros");
        controller.fates = fates;
        PageLoop loop;
        loop.firstPage = firstPage;
        loop.lastPage = firstPage + 8;
        loop.send = [&](const QString &body) { controller.send(body); };
        loop.wait = [&] { controller.wait(); };
        loop.waitAtMost = [&](int milliseconds) { controller.waitAtMost(milliseconds); };
        QList<int> progress;
        loop.pageDone = [&](int page) { progress.append(page); };
        QStringList records;
        const PageLoopResult result = RunPageLoop(loop, slot, records);

        QVERIFY(result.outcome == PageLoopResult::Outcome::Completed);
        QCOMPARE(controller.requests, requests);
        QCOMPARE(progress, (QList<int>{firstPage, firstPage + 2, firstPage + 4, firstPage + 6, firstPage + 8}));
        QStringList expected;
        for (int page : pagesKept)
            expected += recordsOf(page, 512);
        QCOMPARE(records, expected);
        QCOMPARE(int(controller.shortWaits.size()), shortWaits);
        // One short wait of at most 200 ms, however many answers came during it.
        QVERIFY(kEchoGraceMs <= 200);
        for (int ms : controller.shortWaits)
            QVERIFY2(ms > 0 && ms <= kEchoGraceMs, qPrintable(QString::number(ms)));
        QCOMPARE(slot.RequiredPage, -1);
    }

    // Without a short wait of its own the loop runs the event loop, where answers come by
    // queued events as from a socket: page 2's own answer 60 ms after a copy of page 0's is
    // taken; zeros in its place cost the whole short wait once, and the answer is kept.
    void shortWaitInTheEventLoop_data()
    {
        QTest::addColumn<bool>("zeros");
        QTest::newRow("copy of page 0, then page 2's own answer") << false;
        QTest::newRow("zeros in bytes 4-6") << true;
    }
    void shortWaitInTheEventLoop()
    {
        QFETCH(bool, zeros);
        ResponseSlotType slot;
        QList<int> requests;
        QElapsedTimer sinceCopy;
        qint64 shortWaitMs = -1;
        PageLoop loop;
        loop.lastPage = 6;
        loop.send = [&](const QString &body) {
            const int page = int(HexToInt64(QStringView(body).right(4)));
            requests.append(page);
            const QByteArray own = answerFor(page, !zeros, 512, zeros);
            if (page == 2 && !zeros) {
                TakeReadPageAnswer(slot, answerFor(0, true, 512)); // the copy, at once
                QTimer::singleShot(60, [&slot, own] { TakeReadPageAnswer(slot, own); });
            } else {
                TakeReadPageAnswer(slot, own);
            }
            if (page == 2)
                sinceCopy.start();
        };
        loop.wait = [] {};
        loop.pageDone = [&](int page) {
            if (page == 2)
                shortWaitMs = sinceCopy.elapsed();
        };
        QStringList records;
        const PageLoopResult result = RunPageLoop(loop, slot, records);
        qInfo("page 2 waited %lld ms after the answer that repeats page 0", shortWaitMs);

        QVERIFY(result.outcome == PageLoopResult::Outcome::Completed);
        QCOMPARE(requests, (QList<int>{0, 2, 4, 6}));
        QCOMPARE(records, recordsOf(0, 512) + recordsOf(2, 512) + recordsOf(4, 512) + recordsOf(6, 512));
        if (zeros)
            QVERIFY2(shortWaitMs >= kEchoGraceMs, qPrintable(QString::number(shortWaitMs)));
        QCOMPARE(slot.RequiredPage, -1);
    }

    // A controller that does not echo is matched by order of arrival: the resend's answer,
    // arriving first, is taken for the next page, as before the echo rule (the echoing
    // controller of the table is held to its pages instead).
    void lateAnswerWithoutEcho()
    {
        ResponseSlotType slot;
        ScriptedController controller{slot};
        controller.echoes = false;
        controller.fates = {{4, Fate::FirstLate}};
        PageLoop loop;
        loop.lastPage = 6;
        loop.send = [&](const QString &body) { controller.send(body); };
        loop.wait = [&] { controller.wait(); };
        QStringList records;
        const PageLoopResult result = RunPageLoop(loop, slot, records);
        QVERIFY(result.outcome == PageLoopResult::Outcome::Completed);
        QCOMPARE(controller.requests, (QList<int>{0, 2, 4, 4, 6}));
        QCOMPARE(records.size(), 4 * 32);
        QCOMPARE(records.mid(2 * 32, 32), recordsOf(4, 512));
        QCOMPARE(records.mid(3 * 32), recordsOf(4, 512));
        QCOMPARE(controller.wire.size(), 1); // page 6's own answer, never read
    }

    // An error from the transport ends the loop and reaches the caller; the slot is released.
    void sendErrorEndsTheLoop()
    {
        ResponseSlotType slot;
        ScriptedController controller{slot};
        PageLoop loop;
        loop.lastPage = 8;
        loop.send = [&](const QString &body) {
            if (controller.requests.size() == 3)
                throw std::runtime_error("wire down");
            controller.send(body);
        };
        loop.wait = [&] { controller.wait(); };
        QStringList records;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, RunPageLoop(loop, slot, records));
        QCOMPARE(records.size(), 3 * 32);
        QCOMPARE(slot.RequiredPage, -1);
    }
};

QTEST_GUILESS_MAIN(TestPageLoop)
#include "tst_page_loop.moc"
