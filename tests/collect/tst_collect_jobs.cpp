// `--collect --jobs N`: several controllers asked at the same time by the program file
// itself, each simulated on a loopback address of its own (127.0.0.11, .12, ...) with a memory
// of its own, or on a veth wire by raw frames. Every controller must end with exactly its own
// events in fb_evn and in its export, whatever the others do at the same moment.
#include "site/site_startup.h"
#include "base/scope_exit.h"
#include "support/controller_sim_process.h"
#include "support/netns.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Runs the collecting program against simulated controllers and checks four things for each
// controller: its result line, its fb_dvs rows, its export file and the request count its
// simulator saw. Each test follows the same order: build a Site with fb_dvs rows, start one
// ControllerSimProcess per controller, run the program, then stop each simulator before reading
// its summary. jobsTable also compares the times logged for read-page requests to tell
// side-by-side sessions from sequential ones. statusLineOnATerminal gives the program a
// pseudo-terminal as stderr, and secondCopyRefused starts two copies in one folder. kAnswers is
// the result text expected for a controller that never answers.
const QString kAnswers = QStringLiteral("Контроллер не отвечает");

// The controllers of a run: MAC 00112233AB1n on 127.0.0.1n, each its own memory.
struct Controller {
    QString mac;
    QString ip;     // dotted; the wire's controller has none in fb_dvs
    QString hexIp;  // as fb_dvs stores it; empty: raw frames
    // Memory image the simulator serves; its events are exactly what fb_dvs and the export must
    // end up holding.
    QByteArray image;
    // A silent controller's simulator starts with --silent and no image, and the test expects
    // kAnswers, no export file and exit code 1.
    bool silent = false;
};

QString HexIp(const QString &dotted)
{
    QString out;
    for (const QString &part : dotted.split(QLatin1Char('.')))
        out += QStringLiteral("%1").arg(part.toInt(), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

// Expected export contents: each event's hex text followed by CRLF, in the image's order; an empty
// list gives empty bytes.
QByteArray ExportOf(const QList<ImageEvent> &events)
{
    QByteArray bytes;
    for (const ImageEvent &e : events)
        bytes += e.hex + "\r\n";
    return bytes;
}

// When the simulator saw its first and last read-page request (log times, to the millisecond).
QPair<QString, QString> AskedBetween(const ControllerSimProcess &sim)
{
    QString first, last;
    for (const ControllerSimLogEntry &e : sim.logEntries()) {
        // Only read-page requests count, so other logged traffic does not widen a session's span.
        if (!e.isReadPage())
            continue;
        // Entries come in log order, so the first read-page entry sets the start and each later
        // one moves the end; with no such entry both stay empty.
        if (first.isEmpty())
            first = e.time;
        last = e.time;
    }
    return {first, last};
}

} // namespace

class TestCollectJobs : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Asks the simulator to generate an image with the given number of events from the seed; on
    // failure it logs the error and returns empty bytes, which jobsTable rejects with QVERIFY.
    QByteArray image(quint32 seed, int events = kEvents)
    {
        QString error;
        const QByteArray bytes = ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(events), seed, &error);
        if (bytes.isEmpty())
            qWarning("%s", qPrintable(error));
        return bytes;
    }
    // Writes the bytes into the test's temporary folder and returns the path whether or not the
    // file could be opened.
    QString save(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private slots:
    // save() writes into m_dir, so a failure here stops every test of the class.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // {--jobs 1, --jobs 4} x {all answer, one silent, one by raw frames on a wire}: each
    // controller's fb_evn rows are exactly its memory's events under its MAC with their key
    // holders, its export is the window's bytes, a silent one is reported with «Контроллер не
    // отвечает» and the run ends with 1. With --jobs 4 the controllers are asked at the same
    // time; with --jobs 1 one after another.
    void jobsTable_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("scenario");
        // Six rows: the jobs values 1 and 4, each crossed with the three scenarios.
        for (int jobs : {1, 4}) {
            for (const char *scenario : {"all answer", "one silent", "one on a wire"})
                QTest::addRow("--jobs %d, %s", jobs, scenario) << jobs << QString::fromLatin1(scenario);
        }
    }
    void jobsTable()
    {
        QFETCH(int, jobs);
        QFETCH(QString, scenario);
        // In the wired scenario controller 3 has no address in fb_dvs, so the program must send
        // raw frames over a veth pair between private network namespaces.
        const bool wired = scenario == QLatin1String("one on a wire");
        if (wired && !HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");

        QList<Controller> controllers;
        for (int i = 0; i < 4; ++i) {
            Controller c;
            c.mac = QStringLiteral("00112233AB1%1").arg(i + 1);
            c.ip = QStringLiteral("127.0.0.%1").arg(11 + i);
            c.hexIp = HexIp(c.ip);
            c.image = image(quint32(100 + i), kEvents + 250 * i);
            QVERIFY(!c.image.isEmpty());
            controllers.append(c);
        }
        if (scenario == QLatin1String("one silent"))
            controllers[2].silent = true;
        if (wired) {
            // Controller 3 takes the wire's MAC and address and loses its hex address, so its
            // fb_dvs row carries no address.
            controllers[3].mac = QString::fromLatin1(ControllerWire::ControllerMac);
            controllers[3].ip = QString::fromLatin1(ControllerWire::ControllerIp);
            controllers[3].hexIp.clear();
        }

        Site site;
        QList<QPair<QString, QString>> rows;
        for (const Controller &c : controllers)
            rows.append({c.mac, c.hexIp});
        // fb_dvs gets one row per controller in this order. setUp reports problems through QTest,
        // which is why the next check reads currentTestFailed instead of a return value.
        site.setUp(QStringLiteral("movrel_8b"), rows);
        if (QTest::currentTestFailed())
            return;
        ControllerWire wire;
        QStringList prefix;
        if (wired) {
            // Names veth-op as the interface for raw frames and keeps DB_path at the site's
            // database folder.
            WriteAll(site.ini(), "[main]\r\ninterface=veth-op\r\nDB_path=" + QFile::encodeName(site.db->folder()) + "\r\n");
            // Copies the raw sender into the site folder beside the program and makes it
            // executable for its owner.
            QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend"), site.folder() + QStringLiteral("movrel-rawsend")));
            QVERIFY(QFile::setPermissions(site.folder() + QStringLiteral("movrel-rawsend"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
            // The program runs inside the op namespace through ip netns exec, the same namespace
            // as the loopback simulators of the wired run.
            prefix = QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), wire.op};
        }
        std::vector<std::unique_ptr<ControllerSimProcess>> sims;
        for (int i = 0; i < controllers.size(); ++i) {
            const Controller &c = controllers[i];
            auto sim = std::make_unique<ControllerSimProcess>();
            QStringList args{QStringLiteral("--listen"), c.ip};
            if (c.silent)
                args << QStringLiteral("--silent");
            else
                args << QStringLiteral("--image") << save(c.image, QStringLiteral("memory-%1.bin").arg(i));
            // In the wired run, controller 3's simulator listens in the ctl namespace at the far
            // end of the wire and the others in op; otherwise all run in the test's own namespace.
            const bool started = wired ? sim->startInNamespace(i == 3 ? wire.ctl : wire.op, args) : sim->start(args);
            QVERIFY2(started, qPrintable(sim->errorText()));
            sims.push_back(std::move(sim));
        }
        // Creates the export folder before the run.
        const QString exportDir = site.folder() + QStringLiteral("export");
        QVERIFY(QDir().mkpath(exportDir));

        // --json makes each result line a JSON object, which JsonLine then reads.
        const Run r = RunProgram(site.program,
                                 {QStringLiteral("--collect"), QStringLiteral("--json"), QStringLiteral("--jobs"),
                                  QString::number(jobs), QStringLiteral("--export-dir"), exportDir},
                                 QStringLiteral("Europe/Berlin"), prefix);
        const bool anySilent = std::any_of(controllers.begin(), controllers.end(), [](const Controller &c) { return c.silent; });
        // Exit code is 1 when any controller failed to answer and 0 otherwise.
        QVERIFY2(r.exitCode == (anySilent ? 1 : 0), qPrintable(Explain(r)));
        const QStringList lines = OutputLines(r);
        // Expects one result line per controller, the silent one included.
        QCOMPARE(lines.size(), controllers.size());

        QList<QStringList> expectedRows;
        for (int i = 0; i < controllers.size(); ++i) {
            const Controller &c = controllers[i];
            QJsonObject o;
            // The last line carrying this MAC wins; if no line carries it, o stays empty and the
            // check below fails.
            for (const QString &line : lines) {
                if (JsonLine(line).value(QStringLiteral("mac")).toString() == c.mac)
                    o = JsonLine(line);
            }
            QVERIFY2(!o.isEmpty(), qPrintable(c.mac + QLatin1Char('\n') + Explain(r)));
            QCOMPARE(o.value(QStringLiteral("address")).toString(), c.ip);
            // An empty hexIp marks the raw-frame controller, reported as raw; every other
            // controller goes by udp.
            QCOMPARE(o.value(QStringLiteral("transport")).toString(),
                     c.hexIp.isEmpty() ? QStringLiteral("raw") : QStringLiteral("udp"));
            // The export file's name starts with the MAC and a dash; the first match is taken, or
            // an empty name if there is none.
            const QString exported = QDir(exportDir).entryList({c.mac + QStringLiteral("-*.txt")}, QDir::Files).value(0);
            if (c.silent) {
                QCOMPARE(o.value(QStringLiteral("result")).toString(), kAnswers);
                QCOMPARE(o.value(QStringLiteral("ok")).toBool(), false);
                QVERIFY(exported.isEmpty());
                // The simulator is stopped before its summary is read. A silent one sees exactly
                // two requests.
                sims[size_t(i)]->stop();
                QCOMPARE(sims[size_t(i)]->summary().requests, qint64(2)); // page 0 and its resend
                continue;
            }
            const QList<ImageEvent> events = EventsOf(c.image);
            QCOMPARE(o.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
            QCOMPARE(o.value(QStringLiteral("events")).toInt(), events.size());
            QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), events.size());
            QCOMPARE(o.value(QStringLiteral("export")).toString(), exportDir + QLatin1Char('/') + exported);
            // The export must match the image's events byte for byte.
            QCOMPARE(ReadAll(exportDir + QLatin1Char('/') + exported), ExportOf(events));
            // Rows are gathered over all controllers and sorted once, so the comparison ignores
            // the order in which parallel sessions stored them.
            expectedRows += ExpectedRows(events, c.mac, true);
            sims[size_t(i)]->stop();
            // Every answering controller must see this same count, whatever its number of events,
            // so any repeated or lost request changes it.
            QCOMPARE(sims[size_t(i)]->summary().requests, qint64(6144)); // no request asked twice
        }
        std::sort(expectedRows.begin(), expectedRows.end());
        QCOMPARE(StoredRows(*site.db), expectedRows);
        // The silent controller leaves no export file behind.
        QCOMPARE(QDir(exportDir).entryList(QDir::Files).size(), anySilent ? 3 : 4);

        // Who was asked when: side by side with --jobs 4, one after another with --jobs 1.
        QList<QPair<QString, QString>> spans;
        for (const auto &sim : sims)
            spans.append(AskedBetween(*sim));
        // Sorts the spans by start time. The times are compared as strings, so they order by time
        // only while they share one fixed format.
        std::sort(spans.begin(), spans.end());
        for (int i = 1; i < spans.size(); ++i) {
            // Example: with spans (a,b) and then (c,d), --jobs 1 passes only if b <= c, and --jobs
            // 4 passes only if c < b, meaning each session starts before the previous one has
            // ended.
            if (jobs == 1)
                QVERIFY2(spans[i - 1].second <= spans[i].first, "with --jobs 1 the sessions overlap");
            else
                QVERIFY2(spans[i].first < spans[i - 1].second, "with --jobs 4 a session waited for another");
        }
    }

    // Two controllers whose memories differ in one page only, answering after the same delay,
    // so that their answers cross on the listener: each gets its own page.
    void answersCrossing()
    {
        // 6000 events fill records 0 to 5999, so page 40 lies inside both images.
        const QByteArray a = image(7, 6000);
        QByteArray b = a;
        // Page 40 (records 1280..1311): every event there gets other event codes.
        for (int record = 1280; record < 1312; ++record) {
            // Record r starts at byte r·16, and bytes 12 and 13 get bits flipped. For example,
            // record 1280 changes bytes 20492 and 20493.
            b[record * 16 + 12] = char(quint8(b[record * 16 + 12]) ^ 0x01);
            b[record * 16 + 13] = char(quint8(b[record * 16 + 13]) ^ 0x02);
        }
        const QString macA = QStringLiteral("00112233AB21"), macB = QStringLiteral("00112233AB22");
        const QList<ImageEvent> eventsA = EventsOf(a), eventsB = EventsOf(b);
        QCOMPARE(eventsA.size(), 6000);
        QCOMPARE(eventsB.size(), 6000);
        // Even under one MAC the two event lists give different rows, so a page of A stored for B
        // would show in the comparison.
        QVERIFY(ExpectedRows(eventsA, macA, false) != ExpectedRows(eventsB, macA, false));

        Site site;
        site.setUp(QStringLiteral("movrel"), {{macA, HexIp(QStringLiteral("127.0.0.21"))}, {macB, HexIp(QStringLiteral("127.0.0.22"))}});
        if (QTest::currentTestFailed())
            return;
        ControllerSimProcess simA, simB;
        // Both simulators wait the same 1 ms before answering, so replies from the two addresses
        // reach the program interleaved.
        QVERIFY2(simA.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.21"), QStringLiteral("--image"),
                             save(a, QStringLiteral("a.bin")), QStringLiteral("--delay-ms"), QStringLiteral("1")}),
                 qPrintable(simA.errorText()));
        QVERIFY2(simB.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.22"), QStringLiteral("--image"),
                             save(b, QStringLiteral("b.bin")), QStringLiteral("--delay-ms"), QStringLiteral("1")}),
                 qPrintable(simB.errorText()));
        const Run r = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--jobs"), QStringLiteral("2")});
        QVERIFY2(r.exitCode == 0, qPrintable(Explain(r)));
        QList<QStringList> expected = ExpectedRows(eventsA, macA, false) + ExpectedRows(eventsB, macB, false);
        std::sort(expected.begin(), expected.end());
        // Each MAC must hold its own image's rows and nothing from the other image.
        QCOMPARE(StoredRows(*site.db), expected);
        simA.stop();
        simB.stop();
        // A request repeated because of a crossed reply would raise these counts.
        QCOMPARE(simA.summary().requests, qint64(6144));
        QCOMPARE(simB.summary().requests, qint64(6144));
    }

    // A terminal watching a run side by side sees one status line of the controllers done,
    // being asked and left, cleared at the end; stdout keeps the results alone.
    void statusLineOnATerminal()
    {
        Site site;
        // Three controllers with --jobs 2 means one controller must wait for a free slot.
        site.setUp(QStringLiteral("movrel_8b"), {{QStringLiteral("00112233AB31"), HexIp(QStringLiteral("127.0.0.31"))},
                                                 {QStringLiteral("00112233AB32"), HexIp(QStringLiteral("127.0.0.32"))},
                                                 {QStringLiteral("00112233AB33"), HexIp(QStringLiteral("127.0.0.33"))}});
        if (QTest::currentTestFailed())
            return;
        std::vector<std::unique_ptr<ControllerSimProcess>> sims;
        for (int i = 0; i < 3; ++i) {
            sims.push_back(std::make_unique<ControllerSimProcess>());
            QVERIFY2(sims.back()->start({QStringLiteral("--listen"), QStringLiteral("127.0.0.%1").arg(31 + i), QStringLiteral("--image"),
                                         save(image(quint32(40 + i)), QStringLiteral("status-%1.bin").arg(i))}),
                     qPrintable(sims.back()->errorText()));
        }
        // Opens a pseudo-terminal pair. Its slave end becomes the program's stderr, so the program
        // sees a terminal, and the test reads what it writes from the master end.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0);
        const ScopeExit closeMaster([master] { ::close(master); });
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(terminal >= 0);
        const ScopeExit closeTerminal([terminal] { ::close(terminal); });
        // A non-blocking master lets drain() return as soon as nothing is buffered instead of
        // waiting for more output.
        QVERIFY(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0);

        QProcess p;
        p.setStandardOutputFile(site.folder() + QStringLiteral("out.txt"));
        // Only stderr goes to the terminal; stdout goes to out.txt, so the status output and the
        // results can be checked apart.
        p.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
        p.start(site.program, {QStringLiteral("--collect"), QStringLiteral("--jobs"), QStringLiteral("2")});
        QByteArray seen;
        const auto drain = [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                seen.append(buffer, n);
        };
        QElapsedTimer clock;
        clock.start();
        // Polls every 50 ms for up to two minutes and drains each time. This keeps the terminal
        // buffer from filling, which would block the program while it writes stderr.
        while (p.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
            p.waitForFinished(50);
            drain();
        }
        // Picks up whatever was written between the last poll and the exit.
        drain();
        QVERIFY2(p.state() == QProcess::NotRunning, "the program did not end");
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(seen);
        // With 2 jobs and 3 controllers, the first status expected shows 0, 2, 1 and the last 2,
        // 1, 0. Each one is drawn from the start of the line after clearing it.
        QVERIFY2(err.contains(QStringLiteral("\r\033[KКонтроллеры: готово 0, опрашиваются 2, осталось 1")), qPrintable(err.left(300)));
        QVERIFY2(err.contains(QStringLiteral("\r\033[KКонтроллеры: готово 2, опрашиваются 1, осталось 0")), qPrintable(err.right(300)));
        // Side by side, no per-page progress text may appear.
        QVERIFY2(!err.contains(QStringLiteral("страница")), "no page announcements side by side");
        // The last thing written must clear the status line.
        QVERIFY2(err.endsWith(QStringLiteral("\r\033[K")), qPrintable(err.right(200)));
        const QStringList lines = QString::fromUtf8(ReadAll(site.folder() + QStringLiteral("out.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(line.contains(QStringLiteral(" events=3000 loaded=3000 ")) && line.endsWith(QStringLiteral(" ok")), qPrintable(line));
    }

    // A second copy in the same folder, while the first asks its controllers side by side,
    // still says so and ends at once; the first goes on to its end.
    void secondCopyRefused()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}, {kSilent, QStringLiteral("7F000004")}});
        if (QTest::currentTestFailed())
            return;
        ControllerSimProcess good, silent;
        QVERIFY2(good.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"),
                             save(image(kSeed), QStringLiteral("good.bin"))}),
                 qPrintable(good.errorText()));
        // The silent controller keeps the first copy busy while the second copy is started.
        QVERIFY2(silent.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.4"), QStringLiteral("--silent")}),
                 qPrintable(silent.errorText()));
        QProcess first;
        first.start(site.program, {QStringLiteral("--collect"), QStringLiteral("--jobs"), QStringLiteral("4")});
        QVERIFY(first.waitForStarted());
        // Once the silent simulator has logged a request, the first copy is inside its collection.
        QTRY_VERIFY_WITH_TIMEOUT(!silent.logEntries().isEmpty(), 10000); // it is asking

        const Run second = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--jobs"), QStringLiteral("4")});
        // The refused copy exits with 2, writes nothing to stdout and writes one stderr line: the
        // program name, the message for this folder and a newline.
        QVERIFY2(second.exitCode == 2, qPrintable(Explain(second)));
        QVERIFY(second.out.isEmpty());
        QCOMPARE(second.err, QStringLiteral("movrel_8b: ") + AnotherCopyText(site.folder()) + QLatin1Char('\n'));

        QVERIFY(first.waitForFinished(60000));
        // The first copy still ends with 1 because of its silent controller, so the refused copy
        // did not disturb it.
        QCOMPARE(first.exitCode(), 1);
        const QStringList lines = QString::fromUtf8(first.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The good controller's line gives its MAC, address and 3000 events found and loaded, and
        // ends with ok.
        QVERIFY2(lines[0].startsWith(kGood + QStringLiteral(" 127.0.0.3 events=3000 loaded=3000 ")) && lines[0].endsWith(QStringLiteral(" ok")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(kSilent) && lines[1].endsWith(kAnswers), qPrintable(lines[1]));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestCollectJobs)
#include "tst_collect_jobs.moc"
