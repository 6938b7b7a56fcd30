// What the look for overwritten events adds to a session's end, on a large site: fb_evn of
// 2,000,000 events from 20 controllers (one every 15 s, the controllers in turn, about 347
// days), its own index on (dt, dvs) only. The check (CheckMemoryFill, as the window and
// `--collect` run it after a session) timed in three cases, each against the same session end
// without it (0 ms: the check is the only work it adds):
//
//   overlap    the usual case: the site holds the controller's events up to the memory's
//              oldest and after it (a memory of the last 30 days)
//   gap        the controller's events stopped half way through the year (00112233AB19 is
//              not stored after day 173) and its memory starts 30 days before the end: the
//              first day of the memory looked at in the index, then the table read once
//   new        a controller of which nothing is stored: the same two reads
//
// and, for comparison, the plain SELECT MAX(dt) FROM fb_evn WHERE dvs = ? (PLAN NATURAL).
//
//   bench_memory_check [--runs N] [--database FILE]
//       --runs      default 5; the median and the first run are printed
//       --database  a site database made alike (the same rows, e.g. by the fill statement
//                   below through isql-fb), attached embedded, instead of filling one here
//
// Without --database the database is embedded, in a temporary folder; filling it takes a few
// minutes on a quiet machine (far longer on a busy one).
#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "dbload/memory_fill.h"
#include "support/fb_test_db.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 2000000;
constexpr int kControllers = 20;
constexpr int kStepSeconds = 15;
const QDateTime kStart(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);

EventTime eventTimeOf(const QDateTime &t)
{
    return EventTime{t.date().year(), t.date().month(), t.date().day(), t.time().hour(), t.time().minute(), t.time().second()};
}

// The events in turn; 00112233AB19's second half goes to the one before it. One INSERT ...
// SELECT over seven digits (the statement layer takes ":name" as a parameter, so no PSQL
// variables).
QString fillScript()
{
    QString digit = QStringLiteral("(SELECT 0 AS v FROM RDB$DATABASE");
    for (int d = 1; d <= 9; ++d)
        digit += QStringLiteral(" UNION ALL SELECT %1 FROM RDB$DATABASE").arg(d);
    digit += QLatin1Char(')');
    QString from;
    QString number;
    qint64 weight = 1;
    // Six digits and a seventh of 0 and 1: 2,000,000 numbers, no more.
    const QString top = QStringLiteral("(SELECT 0 AS v FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE)");
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g"}) {
        const QString table = *name == 'g' ? top : digit;
        from += (from.isEmpty() ? QString() : QStringLiteral(" CROSS JOIN ")) + table + QLatin1Char(' ') + QLatin1String(name);
        number += (number.isEmpty() ? QString() : QStringLiteral(" + ")) + QStringLiteral("%1 * %2.v").arg(weight).arg(QLatin1String(name));
        weight *= 10;
    }
    const QString i = QLatin1Char('(') + number + QLatin1Char(')');
    return QStringLiteral("INSERT INTO fb_evn (dt,dvs,evn,evnh,uid,idh,usr) SELECT "
                          "DATEADD(SECOND, %1 * %2, TIMESTAMP '2025-01-01 00:00:00'), "
                          "'00112233AB' || LPAD(CASE WHEN MOD(%1, %3) = 19 AND %1 >= %4 THEN 18 ELSE MOD(%1, %3) END, 2, '0'), "
                          "1, 2, '000000000101', 0, 0 FROM %5 WHERE %1 < %6")
        .arg(i)
        .arg(kStepSeconds)
        .arg(kControllers)
        .arg(kRows / 2)
        .arg(from)
        .arg(kRows);
}

struct Figure {
    double firstMs = 0;
    double medianMs = 0;
    double cpuMs = 0; // the process's CPU time per run, median (the engine is embedded: its work is ours)
    QString outcome;
};

Figure timed(int runs, const std::function<QString()> &once)
{
    std::vector<double> ms, cpu;
    Figure f;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const std::clock_t c = std::clock();
        f.outcome = once();
        cpu.push_back(double(std::clock() - c) * 1000.0 / CLOCKS_PER_SEC);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(cpu.begin(), cpu.end());
    f.cpuMs = cpu[cpu.size() / 2];
    f.firstMs = ms.front();
    std::sort(ms.begin(), ms.end());
    f.medianMs = ms[ms.size() / 2];
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    QString given;
    if (const qsizetype at = args.indexOf(QStringLiteral("--database")); at > 0 && at + 1 < args.size())
        given = args[at + 1];
    std::unique_ptr<FbTestDb> db;
    QElapsedTimer fill;
    fill.start();
    if (given.isEmpty()) {
        db = std::make_unique<FbTestDb>();
        if (!db->isValid()) {
            std::fprintf(stderr, "database: %s\n", qPrintable(db->errorString()));
            return 1;
        }
        db->exec(fillScript());
    }
    FbDatabase connection;
    connection.connect(FbTestDb::clientLibrary(), given.isEmpty() ? db->attachName() : given, QStringLiteral("SYSDBA"),
                       QStringLiteral("masterkey"));
    {
        FbTransaction t(connection);
        FbStatement count(t, QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT dvs) FROM fb_evn"));
        count.firstRow();
        std::printf("fb_evn: %s rows from %s controllers (%s in %.1f s); index: fb_evn_dt_dvs (dt, dvs)\n",
                    qPrintable(count.text(0)), qPrintable(count.text(1)), given.isEmpty() ? "filled" : "given",
                    double(fill.elapsed()) / 1000.0);
    }
    const QDateTime end = kStart.addSecs(qint64(kRows) * kStepSeconds);
    const EventTime memoryOldest = eventTimeOf(end.addDays(-30));

    struct Case {
        const char *name;
        QString controller;
    };
    const Case cases[] = {{"overlap", QStringLiteral("00112233AB07")},
                          {"gap", QStringLiteral("00112233AB19")},
                          {"new", QStringLiteral("00112233AB99")}};
    std::printf("%-8s %-14s %10s %10s %8s %8s  %s\n", "case", "controller", "first ms", "median ms", "CPU ms", "off ms",
                "period named");
    for (const Case &c : cases) {
        const Figure on = timed(runs, [&] {
            const MemoryFill m = CheckMemoryFill(&connection, c.controller, kMemoryRecords, kMemoryRecords, memoryOldest);
            if (!m.failure.isEmpty())
                return QStringLiteral("failed: ") + m.failure;
            return m.overwritten ? IsoEventTime(m.overwritten->from) + QStringLiteral("..") + IsoEventTime(m.overwritten->to)
                                 : QStringLiteral("none");
        });
        std::printf("%-8s %-14s %10.1f %10.1f %8.1f %8.1f  %s\n", c.name, qPrintable(c.controller), on.firstMs, on.medianMs,
                    on.cpuMs, 0.0, qPrintable(on.outcome));
    }
    const Figure plain = timed(runs, [&] {
        FbTransaction t(connection);
        FbStatement max(t, QStringLiteral("SELECT MAX(dt) FROM fb_evn WHERE dvs = :dvs"));
        max.setText(QStringLiteral("dvs"), QStringLiteral("00112233AB07"));
        max.firstRow();
        return max.text(0);
    });
    std::printf("%-8s %-14s %10.1f %10.1f %8.1f %8s  (SELECT MAX(dt) ... WHERE dvs = ?, PLAN NATURAL)\n", "max",
                "00112233AB07", plain.firstMs, plain.medianMs, plain.cpuMs, "-");
    connection.disconnect();
    return 0;
}
