// `--collect`: the program file itself, started without a display in a folder of its own with
// settings.ini and an embedded database, collects the site's controllers (simulators on
// loopback addresses of a private network namespace, or on a wire) into fb_evn as the window
// would. What stops it is in tst_collect_stops.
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

class TestCollect : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_imagePath;
    QList<ImageEvent> m_events;

    bool startGood(ControllerSimProcess &sim)
    {
        return sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), m_imagePath});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(kEvents), kSeed, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        m_imagePath = m_dir.filePath(QStringLiteral("memory.bin"));
        WriteAll(m_imagePath, image);
        m_events = EventsOf(image);
        QCOMPARE(m_events.size(), kEvents);
    }

    // A site of three controllers: one answers, one is silent, one has no address and no
    // interface is set. Every controller gets its line, the run ends with 1, the good one's
    // events are in fb_evn with their key holders and in its export file; a second run of it
    // finds them all stored. settings.ini is never written, also when it names no DB_path.
    void collectsSite_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("tz");
        QTest::addColumn<bool>("dbPathInSettings");
        QTest::newRow("movrel_8b, Europe/Berlin") << "movrel_8b" << "Europe/Berlin" << true;
        QTest::newRow("movrel, America/Santiago, default DB_path") << "movrel" << "America/Santiago" << false;
    }
    void collectsSite()
    {
        QFETCH(QString, program);
        QFETCH(QString, tz);
        QFETCH(bool, dbPathInSettings);
        const bool eightByte = program == QLatin1String("movrel_8b");
        Site site;
        site.setUp(program, {{kGood, QStringLiteral("7F000003")}, {kSilent, QStringLiteral("7F000004")}, {kNoAddress, QString()}},
                   dbPathInSettings ? QByteArray() : QByteArray("[main]\r\n; the database beside the program\r\n"));
        if (QTest::currentTestFailed())
            return;
        const QByteArray settings = ReadAll(site.ini());
        ControllerSimProcess good, silent;
        QVERIFY2(startGood(good), qPrintable(good.errorText()));
        QVERIFY2(silent.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.4"), QStringLiteral("--silent")}),
                 qPrintable(silent.errorText()));
        const QString exportDir = site.folder() + QStringLiteral("export");
        QVERIFY(QDir().mkpath(exportDir));

        // One controller after another, so the lines come in the order of fb_dvs (side by
        // side they come as the controllers end: tst_collect_jobs).
        const Run first = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--jobs"), QStringLiteral("1"),
                                                    QStringLiteral("--export-dir"), exportDir}, tz);
        QVERIFY2(first.exitCode == 1, qPrintable(Explain(first)));
        const QStringList lines = OutputLines(first);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(QRegularExpression(QStringLiteral("^00112233AB03 127\\.0\\.0\\.3 events=3000 loaded=3000 duplicates=0 "
                                                   "seconds=\\d+\\.\\d records=3000 ok$"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        QVERIFY2(QRegularExpression(QStringLiteral("^00112233AB04 127\\.0\\.0\\.4 events=0 loaded=0 duplicates=0 "
                                                   "seconds=(9|1\\d)\\.\\d records=0 Контроллер не отвечает$"))
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(QStringLiteral("00112233AB05 - events=0 loaded=0 duplicates=0 seconds=")), qPrintable(lines[2]));
        QVERIFY2(lines[2].endsWith(QStringLiteral("Нет IP-адреса в fb_dvs, и сетевой интерфейс не задан "
                                                  "(--interface или interface в settings.ini)")),
                 qPrintable(lines[2]));
        // stderr is no terminal here: no progress.
        QVERIFY2(!first.err.contains(QStringLiteral("страница")), qPrintable(first.err));

        QCOMPARE(StoredRows(*site.db), ExpectedRows(m_events, kGood, eightByte));
        // The export is the window's: every valid record as it lies in memory, CR LF after each.
        const QStringList exported = QDir(exportDir).entryList(QDir::Files);
        QCOMPARE(exported.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^00112233AB03-20\\d{6}-\\d{6}\\.txt$")).match(exported[0]).hasMatch(),
                 qPrintable(exported[0]));
        QByteArray expectedExport;
        for (const ImageEvent &e : m_events)
            expectedExport += e.hex + "\r\n";
        QCOMPARE(ReadAll(exportDir + QLatin1Char('/') + exported[0]), expectedExport);
        QVERIFY2(silent.logEntries().size() == 2, "the silent controller was asked page 0 twice");

        // The good one again, named in lower case: every event is a duplicate now.
        const Run second = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--json"),
                                                     QStringLiteral("--controller"), kGood.toLower()}, tz);
        QVERIFY2(second.exitCode == 0, qPrintable(Explain(second)));
        const QStringList jsonLines = OutputLines(second);
        QCOMPARE(jsonLines.size(), 1);
        const QJsonObject o = JsonLine(jsonLines[0]);
        QCOMPARE(o.value(QStringLiteral("mac")).toString(), kGood);
        QCOMPARE(o.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.3"));
        QCOMPARE(o.value(QStringLiteral("transport")).toString(), QStringLiteral("udp"));
        QCOMPARE(o.value(QStringLiteral("events")).toInt(), kEvents);
        QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), 0);
        QCOMPARE(o.value(QStringLiteral("duplicates")).toInt(), kEvents);
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(o.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QVERIFY(o.value(QStringLiteral("export")).isNull());
        QVERIFY(o.value(QStringLiteral("seconds")).toDouble() > 0);
        QCOMPARE(StoredRows(*site.db).size(), kEvents);

        QCOMPARE(ReadAll(site.ini()), settings);
        QCOMPARE(QDir(exportDir).entryList(QDir::Files), exported);
    }

    // Ids in fb_dvs that are no MAC address, with the address of a controller that answers:
    // each is reported failed on one line of its own with its text escaped, and is never used
    // for a request, a file name or a stored row. The good controller beside them is
    // collected as always.
    void hostileIds()
    {
        // fb_dvs.id holds at most 12 characters.
        const QString tag = QString::number(QCoreApplication::applicationPid() % 10000);
        const QString outside = QStringLiteral("/tmp/pw") + tag;
        const QStringList hostile{outside, QStringLiteral("../up") + tag, QStringLiteral("AB\nFAKE ok"),
                                  QStringLiteral("\x1b[31mRED\x1b[0m"), QStringLiteral("00112233AB0"),
                                  QStringLiteral("001122 33AB03")};
        Site site;
        QList<QPair<QString, QString>> rows{{kGood, QStringLiteral("7F000003")}};
        for (const QString &id : hostile)
            rows.append({QString(id).replace(QLatin1Char('\''), QLatin1String("''")).left(12), QStringLiteral("7F000003")});
        site.setUp(QStringLiteral("movrel_8b"), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(site.db->query(QStringLiteral("SELECT id FROM fb_dvs")).size(), hostile.size() + 1);
        ControllerSimProcess good;
        QVERIFY2(startGood(good), qPrintable(good.errorText()));
        const QString exportDir = site.folder() + QStringLiteral("export/inner");
        QVERIFY(QDir().mkpath(exportDir));

        const Run r = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--export-dir"), exportDir});
        QVERIFY2(r.exitCode == 1, qPrintable(Explain(r)));
        // One line per controller, whatever the ids hold; no control character reaches stdout.
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), hostile.size() + 1);
        for (const QChar c : r.out)
            QVERIFY2(c == QLatin1Char('\n') || c.unicode() >= 0x20, qPrintable(r.out));
        const QString reason =
            QStringLiteral("Неверный MAC-адрес в fb_dvs: нужно 12 шестнадцатеричных цифр; контроллер пропущен");
        for (const QString &id : hostile) {
            QString escaped;
            for (const QChar c : id.left(12))
                escaped += c.unicode() < 0x20 || c == QLatin1Char(' ')
                    ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("\\X"), QLatin1String("\\x"))
                    : QString(c);
            const QString expected = escaped + QStringLiteral(" - events=0 loaded=0 duplicates=0 seconds=");
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(expected); });
            QVERIFY2(line != lines.end(), qPrintable(expected + QStringLiteral("\n") + r.out));
            QVERIFY2(line->endsWith(QLatin1Char(' ') + reason), qPrintable(*line));
        }
        QVERIFY(lines.indexOf(QRegularExpression(QStringLiteral("^00112233AB03 127\\.0\\.0\\.3 events=3000 loaded=3000 .* ok$"))) >= 0);

        // Only the good controller was asked, once per page; its events alone are stored; its
        // export is the only new file, inside the export folder.
        good.stop();
        QCOMPARE(good.summary().requests, qint64(6144));
        QCOMPARE(site.db->query(QStringLiteral("SELECT DISTINCT dvs FROM fb_evn")), QList<QStringList>{{kGood}});
        QCOMPARE(StoredRows(*site.db).size(), kEvents);
        QCOMPARE(QDir(exportDir).entryList(QDir::Files).size(), 1);
        QVERIFY(QDir(exportDir).entryList(QDir::Files).first().startsWith(kGood + QLatin1Char('-')));
        QCOMPARE(QDir(site.folder() + QStringLiteral("export")).entryList(QDir::Files), QStringList{});
        QCOMPARE(QDir(site.folder()).entryList({QStringLiteral("*.txt")}, QDir::AllEntries), QStringList{});
        QVERIFY(QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("pw") + tag + QLatin1Char('*')}, QDir::AllEntries).isEmpty());
    }

    // --from and --to are whole days of the events' own calendar, whatever the machine's zone.
    void periodIsWholeDays_data()
    {
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QStringList>("period");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        const QDate open;
        QTest::newRow("one day, Europe/Berlin") << "Europe/Berlin" << QStringList{"--from", "2026-01-02", "--to", "2026-01-02"}
                                                << QDate(2026, 1, 2) << QDate(2026, 1, 2);
        QTest::newRow("one day, America/Santiago") << "America/Santiago" << QStringList{"--to=2026-01-02", "--from=2026-01-02"}
                                                   << QDate(2026, 1, 2) << QDate(2026, 1, 2);
        QTest::newRow("from a day on, America/Santiago") << "America/Santiago" << QStringList{"--from", "2026-01-03"}
                                                         << QDate(2026, 1, 3) << open;
        QTest::newRow("up to a day, Europe/Berlin") << "Europe/Berlin" << QStringList{"--to", "2026-01-01"} << open
                                                    << QDate(2026, 1, 1);
    }
    void periodIsWholeDays()
    {
        QFETCH(QString, tz);
        QFETCH(QStringList, period);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        ControllerSimProcess good;
        QVERIFY2(startGood(good), qPrintable(good.errorText()));

        const Run run = RunProgram(site.program, QStringList{QStringLiteral("--collect"), QStringLiteral("--json")} + period, tz);
        QVERIFY2(run.exitCode == 0, qPrintable(Explain(run)));
        QList<ImageEvent> inPeriod;
        std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(inPeriod), [&](const ImageEvent &e) {
            return (!first.isValid() || e.dt.date() >= first) && (!last.isValid() || e.dt.date() <= last);
        });
        QVERIFY(inPeriod.size() > 100 && inPeriod.size() < kEvents);
        const QJsonObject o = JsonLine(OutputLines(run).value(0));
        QCOMPARE(o.value(QStringLiteral("events")).toInt(), kEvents);
        QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), inPeriod.size());
        QCOMPARE(o.value(QStringLiteral("duplicates")).toInt(), 0);
        QCOMPARE(StoredRows(*site.db), ExpectedRows(inPeriod, kGood, true));
    }

    // A terminal on stderr sees the pages and the load go by; stdout keeps the result alone.
    void progressOnATerminal()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        ControllerSimProcess good;
        QVERIFY2(startGood(good), qPrintable(good.errorText()));
        // A pseudo-terminal as the program's stderr, read here from its master side.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0);
        const ScopeExit closeMaster([master] { ::close(master); });
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(terminal >= 0);
        const ScopeExit closeTerminal([terminal] { ::close(terminal); });
        QVERIFY(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0);

        QProcess p;
        p.setStandardOutputFile(site.folder() + QStringLiteral("out.txt"));
        p.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
        p.start(site.program, {QStringLiteral("--collect")});
        QByteArray seen;
        const auto drain = [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                seen.append(buffer, n);
        };
        QElapsedTimer clock;
        clock.start();
        while (p.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
            p.waitForFinished(50);
            drain();
        }
        drain();
        QVERIFY2(p.state() == QProcess::NotRunning, "the program did not end");
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(seen);
        QVERIFY2(err.contains(QStringLiteral("\r\033[K00112233AB03 127.0.0.3: страница 1 из 6144")), qPrintable(err.left(300)));
        QVERIFY2(err.contains(QStringLiteral(": загрузка: ")), qPrintable(err.right(300)));
        QVERIFY2(err.endsWith(QStringLiteral("\r\033[K")), "the progress line is cleared at the end");
        const QString result = QString::fromUtf8(ReadAll(site.folder() + QStringLiteral("out.txt")));
        QVERIFY2(result.startsWith(QStringLiteral("00112233AB03 127.0.0.3 events=3000 loaded=3000 duplicates=0 seconds="))
                     && result.endsWith(QStringLiteral(" ok\n")) && result.count(QLatin1Char('\n')) == 1,
                 qPrintable(result));
    }

    // Controllers without a stored address are asked by raw frames on a real wire: on the
    // interface settings.ini saved, or the one --interface names.
    void rawFramesOnAWire_data()
    {
        QTest::addColumn<QByteArray>("interfaceSetting");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("saved interface") << QByteArray("interface=veth-op\r\n") << QStringList{};
        QTest::newRow("--interface") << QByteArray("interface=lo\r\n") << QStringList{"--interface", "veth-op"};
    }
    void rawFramesOnAWire()
    {
        QFETCH(QByteArray, interfaceSetting);
        QFETCH(QStringList, arguments);
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        const QString mac = QString::fromLatin1(ControllerWire::ControllerMac);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{mac, QString()}});
        if (QTest::currentTestFailed())
            return;
        WriteAll(site.ini(), "[main]\r\n" + interfaceSetting + "DB_path=" + QFile::encodeName(site.db->folder()) + "\r\n");
        // The helper beside the program, as the package's site folder has it.
        QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend"), site.folder() + QStringLiteral("movrel-rawsend")));
        QVERIFY(QFile::setPermissions(site.folder() + QStringLiteral("movrel-rawsend"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));

        const Run r = RunProgram(site.program, QStringList{QStringLiteral("--collect"), QStringLiteral("--json")} + arguments,
                                 QString(), {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), wire.op});
        QVERIFY2(r.exitCode == 0, qPrintable(Explain(r)));
        const QJsonObject o = JsonLine(OutputLines(r).value(0));
        QCOMPARE(o.value(QStringLiteral("transport")).toString(), QStringLiteral("raw"));
        QCOMPARE(o.value(QStringLiteral("interface")).toString(), QStringLiteral("veth-op"));
        QCOMPARE(o.value(QStringLiteral("address")).toString(), QString::fromLatin1(ControllerWire::ControllerIp));
        QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), kEvents);
        QCOMPARE(StoredRows(*site.db), ExpectedRows(m_events, mac, true));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestCollect)
#include "tst_collect.moc"
