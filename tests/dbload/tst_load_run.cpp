// The loading run without a window: how it reports its counters (a few times a second, at
// its end, and before an error leaves it) and what a refused request is. What is stored,
// and how the window shows it, is covered by the window's loading tests.
#include "db/database.h"
#include "dbload/load_run.h"
#include "link/hex.h"
#include "support/event_lines.h"
#include "support/fb_test_db.h"

#include <QElapsedTimer>
#include <QtTest>

Q_DECLARE_METATYPE(KeyVariant)

namespace {

const QString kMac = QStringLiteral("00112233AB01");
// Event i: one second apart from 2015-01-01 00:00:00, key 010000 + i % 500, evnh 1, evn 2.
const QDateTime kFirst(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC);

struct Report {
    qint64 atMs;
    LoadCounters counters;
};

} // namespace

class TestLoadRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { AddFbEngineRows(); }
    void init()
    {
        const QString skip = FbEngineSkipReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        m_db = std::make_unique<FbTestDb>(FbEngineOptions());
        QVERIFY2(m_db->isValid(), qPrintable(m_db->errorString()));
        m_db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        m_connection = std::make_unique<FbDatabase>();
        m_connection->connect(FbTestDb::clientLibrary(), m_db->attachName(), m_db->user(), m_db->password());
    }
    void cleanup()
    {
        if (m_connection)
            m_connection->disconnect();
        m_connection.reset();
        m_db.reset();
    }

    // Reports come no closer than the interval while the run goes on, only grow, and the
    // last one is the run's result, whether the run stores events or finds them all stored.
    void reportsAtMostEveryIntervalAndAtTheEnd_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::addColumn<bool>("reload");
        QTest::newRow("8-byte, fresh") << KeyVariant::EightByte << false;
        QTest::newRow("8-byte, all duplicates") << KeyVariant::EightByte << true;
        QTest::newRow("6-byte, fresh") << KeyVariant::SixByte << false;
    }
    void reportsAtMostEveryIntervalAndAtTheEnd()
    {
        QFETCH(KeyVariant, variant);
        QFETCH(bool, reload);
        const QStringList lines = EventLines(4000, kFirst, 500);
        LoadRequest request{LineBlock::fromList(lines), QDate(2015, 1, 1), QDate(2015, 1, 1), kMac, kMac};
        if (reload) {
            // Stored once; then the list ten times over, so that the duplicate checks outlast
            // several intervals.
            LoadRun(m_connection.get(), variant).run(request);
            QStringList tenTimes;
            for (int i = 0; i < 10; ++i)
                tenTimes += lines;
            request.lines = LineBlock::fromList(tenTimes);
        }
        const int n = static_cast<int>(request.lines.size());
        QList<Report> reports;
        QElapsedTimer clock;
        clock.start();
        const LoadCounters result = LoadRun(m_connection.get(), variant).run(request, [&](const LoadCounters &c) {
            reports.append(Report{clock.elapsed(), c});
        });
        const qint64 took = clock.elapsed();

        QCOMPARE(result.lines, n);
        QCOMPARE(result.loaded, reload ? 0 : n);
        QCOMPARE(result.duplicates, reload ? n : 0);
        QVERIFY(!reports.isEmpty());
        const LoadCounters &last = reports.last().counters;
        QCOMPARE(last.lines, result.lines);
        QCOMPARE(last.loaded, result.loaded);
        QCOMPARE(last.duplicates, result.duplicates);
        // Within the run (all but the final report): at least an interval apart.
        for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
            QVERIFY2(reports[i].atMs - reports[i - 1].atMs >= LoadRun::kReportIntervalMs,
                     qPrintable(QStringLiteral("reports %1 and %2 at %3 and %4 ms").arg(i - 1).arg(i)
                                    .arg(reports[i - 1].atMs).arg(reports[i].atMs)));
        }
        for (qsizetype i = 1; i < reports.size(); ++i) {
            QVERIFY(reports[i].counters.lines >= reports[i - 1].counters.lines);
            QVERIFY(reports[i].counters.loaded + reports[i].counters.duplicates
                    >= reports[i - 1].counters.loaded + reports[i - 1].counters.duplicates);
        }
        QVERIFY2(reports.size() <= took / LoadRun::kReportIntervalMs + 1,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(reports.size()).arg(took)));
        // A run of several intervals tells the operator how it goes before it ends.
        if (took >= 3 * LoadRun::kReportIntervalMs)
            QVERIFY2(reports.size() >= 2, qPrintable(QStringLiteral("one report in %1 ms").arg(took)));
    }

    // An error leaves the run with the counters of the last line completed reported first:
    // a key history that holds a user who is not a number stops the run at that event.
    void reportsTheLastCompletedLineBeforeAnError_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::addColumn<int>("failing");
        QTest::newRow("8-byte, third line") << KeyVariant::EightByte << 2;
        QTest::newRow("6-byte, 300th line") << KeyVariant::SixByte << 299;
        QTest::newRow("8-byte, first line") << KeyVariant::EightByte << 0;
    }
    void reportsTheLastCompletedLineBeforeAnError()
    {
        QFETCH(KeyVariant, variant);
        QFETCH(int, failing);
        const int key = 0x010000 + failing;
        m_db->exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, '%2', '2014-01-01', 'kassa')")
                       .arg(key)
                       .arg(QStringLiteral("%1-%2").arg(key >> 16, 3, 10, QLatin1Char('0')).arg(key & 0xFFFF, 5, 10, QLatin1Char('0'))));
        const LoadRequest request{LineBlock::fromList(EventLines(400, kFirst, 500)), QDate(2015, 1, 1), QDate(2015, 1, 1), kMac, kMac};
        QList<LoadCounters> reports;
        bool thrown = false;
        try {
            LoadRun(m_connection.get(), variant).run(request, [&](const LoadCounters &c) { reports.append(c); });
        } catch (const MovrelError &e) {
            thrown = true;
            QVERIFY2(e.text().contains(QLatin1String("kassa")), qPrintable(e.text()));
        }
        QVERIFY(thrown);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last().lines, failing);
        QCOMPARE(reports.last().loaded, failing);
        QCOMPARE(reports.last().duplicates, 0);
        QCOMPARE(m_db->value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(failing));
    }

    // No connection: the run fails at the first event of the period, after reporting zeros;
    // a period without events needs no connection and reports every line looked at.
    void withoutAConnection()
    {
        const LoadRequest inPeriod{LineBlock::fromList(EventLines(3, kFirst, 500)), QDate(2015, 1, 1), QDate(2015, 1, 1), kMac, kMac};
        QList<LoadCounters> reports;
        QVERIFY_THROWS_EXCEPTION(MovrelError, LoadRun(nullptr, KeyVariant::EightByte).run(inPeriod, [&](const LoadCounters &c) {
            reports.append(c);
        }));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].lines, 0);

        const LoadRequest outside{LineBlock::fromList(EventLines(3, kFirst, 500)), QDate(2016, 1, 1), QDate(2016, 1, 2), kMac, kMac};
        const LoadCounters c = LoadRun(nullptr, KeyVariant::EightByte).run(outside);
        QCOMPARE(c.lines, 3);
        QCOMPARE(c.loaded + c.duplicates, 0);
    }

    // Events are stored under the controller they were read from; a list of no known
    // controller goes under the one the operator names.
    void refusalAndController_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("controller");
        QTest::newRow("same") << kMac << kMac << false << kMac;
        QTest::newRow("list of no session") << QString() << kMac << false << kMac;
        QTest::newRow("another controller") << kMac << QStringLiteral("00112233AB02") << true << kMac;
        QTest::newRow("field emptied") << kMac << QString() << true << kMac;
    }
    void refusalAndController()
    {
        QFETCH(QString, list);
        QFETCH(QString, field);
        QFETCH(bool, refused);
        QFETCH(QString, controller);
        const LoadRequest request{LineBlock::fromList(EventLines(1, kFirst, 500)), QDate(), QDate(), list, field};
        QCOMPARE(LoadRun::controllerOf(request), controller);
        const std::optional<QString> refusal = LoadRun::refusal(request);
        QCOMPARE(refusal.has_value(), refused);
        if (refused) {
            QVERIFY(refusal->contains(list));
            QVERIFY(refusal->endsWith(QStringLiteral("Ничего не загружено.")));
        }
    }

private:
    std::unique_ptr<FbTestDb> m_db;
    std::unique_ptr<FbDatabase> m_connection;
};

QTEST_GUILESS_MAIN(TestLoadRun)
#include "tst_load_run.moc"
