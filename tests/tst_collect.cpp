// `--collect`: the program file itself, started without a display in a folder of its own with
// settings.ini and an embedded database, collects the site's controllers (simulators on
// loopback addresses of a private network namespace) into fb_evn as the window would.
#include "app/registry.h"
#include "app/startup_settings.h"
#include "app/tform1.h"
#include "support/controller_sim_process.h"
#include "support/fb_test_db.h"
#include "support/modal_answerer.h"
#include "support/netns.h"
#include "support/private_loopback_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <algorithm>

namespace {

// MACs are twelve upper-case hex digits; the second run in collectsSite passes this one in lower
// case, so the program must match MACs without regard to case.
const QString kGood = QStringLiteral("00112233AB03");   // answers from 127.0.0.3
const QString kSilent = QStringLiteral("00112233AB04"); // never answers, on 127.0.0.4
const QString kNoAddress = QStringLiteral("00112233AB05"); // no stored address
// initTestCase checks that EventsOf finds exactly this many valid records in the generated image,
// and periodIsWholeDays needs each tested period to hold more than 100 of them but fewer than all.
const int kEvents = 3000; // about three days from 2026-01-01
// A fixed seed makes the generated image the same on every run; the expected rows and the export
// are still read from the image's own bytes, not written out by hand.
const quint32 kSeed = 7;

// A file that cannot be opened reads as a placeholder rather than as empty bytes. So in
// cannotStart's "no settings.ini" case, both reads of the removed settings.ini give the
// placeholder, and the comparison passes only if the program created no new file there.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed QVERIFY here returns only from this helper, not from the test function. Site::setUp's
// callers therefore check QTest::currentTestFailed() afterwards.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The key history of the test site: keys 0x101..0x110 handed out before the first event;
// every fourth changes hands on the second day, so the holder depends on the event's time.
struct Handout {
    qint64 key;
    QDateTime at;
    qint64 user;
};
// Key n from 0x101 to 0x110 first goes to user n-256, so users 1 to 16. Keys divisible by four
// (0x104, 0x108, 0x10C, 0x110) get a second handout to user n-156. For example, key 0x104 belongs
// to user 4 before noon of the second day and to user 104 after it.
QList<Handout> KeyHistory()
{
    QList<Handout> h;
    for (qint64 n = 0x101; n <= 0x110; ++n) {
        // Every first handout is dated before any event in the image, so an event with a non-zero
        // key always finds a holder.
        h.append({n, QDateTime(QDate(2025, 12, 1), QTime(9, 0), Qt::UTC), n - 256});
        if (n % 4 == 0)
            h.append({n, QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC), n - 156});
    }
    return h;
}

// One event as the memory image holds it, and as fb_evn must hold it.
struct ImageEvent {
    QByteArray hex; // the record's 32 hex digits
    QDateTime dt;
    int evn, evnh;
    qint64 key;
};

// The valid records of the image, read here from its bytes (the layout of docs/simulator.md).
QList<ImageEvent> EventsOf(const QByteArray &image)
{
    QList<ImageEvent> events;
    for (qsizetype at = 0; at + 16 <= image.size(); at += 16) {
        const QByteArray r = image.mid(at, 16);
        if (r == QByteArray(16, '\xFF') || r == QByteArray(16, '\0') || r == QByteArray(16, '\xAA'))
            continue;
        const auto b = [&r](int i) { return int(quint8(r.at(i))); };
        if (b(0) < 11 || b(0) > 29)
            continue;
        const QDate d(2000 + b(0), b(1), b(2));
        const QTime t(b(3), b(4), b(5));
        if (!d.isValid() || !t.isValid())
            continue;
        // The hex form is upper case, matching what the export must contain byte for byte. The
        // time is taken as UTC, so expected values never depend on the TZ a run is given.
        events.append({r.toHex().toUpper(), QDateTime(d, t, Qt::UTC), b(13), b(12),
                       (qint64(b(9)) << 16) | (b(10) << 8) | b(11)});
    }
    return events;
}

// fb_evn rows as the test reads them back: dt, dvs, evn, evnh, uid, usr, ekey, ekeyh.
QList<QStringList> ExpectedRows(const QList<ImageEvent> &events, const QString &mac, bool eightByte)
{
    const QList<Handout> history = KeyHistory();
    QList<QStringList> rows;
    for (const ImageEvent &e : events) {
        qint64 user = 0;
        if (e.key != 0) {
            QDateTime latest;
            for (const Handout &h : history) {
                if (h.key == e.key && h.at < e.dt && (!latest.isValid() || h.at > latest)) {
                    latest = h.at;
                    user = h.user;
                }
            }
        }
        // Because keys are at most 24 bits, six hex digits always suffice; key 0x104 gives uid
        // 000000000104. In the eight-byte variant, ekeyh prefixes four more zeros to this uid.
        const QString uid = QStringLiteral("000000%1").arg(e.key, 6, 16, QLatin1Char('0')).toUpper();
        rows.append({e.dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), mac, QString::number(e.evn),
                     QString::number(e.evnh), uid, QString::number(user),
                     eightByte ? QString::number(e.key) : QString(),
                     eightByte ? QStringLiteral("0000") + uid : QString()});
    }
    // Both this list and StoredRows are sorted, so comparisons ignore the order in which the
    // program inserted rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The timestamp is cast to text and only its first 19 characters are kept. That drops the
// fractional seconds, leaving the same second-precision form ExpectedRows writes.
QList<QStringList> StoredRows(const FbTestDb &db)
{
    QList<QStringList> rows = db.query(
        QStringLiteral("SELECT SUBSTRING(CAST(dt AS VARCHAR(24)) FROM 1 FOR 19), dvs, evn, evnh, uid, usr, ekey, ekeyh "
                       "FROM fb_evn"));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A program folder as a site keeps it: the program file, settings.ini, DB/CBASE.FDB with the
// site's controllers and key history.
struct Site {
    QTemporaryDir dir;
    QString program;
    std::unique_ptr<FbTestDb> db;
    // The trailing slash lets callers append file names directly.
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QString ini() const { return folder() + QStringLiteral("settings.ini"); }

    // `controllers`: fb_dvs rows (id, ip or empty for NULL).
    void setUp(const QString &programName, const QList<QPair<QString, QString>> &controllers,
               const QByteArray &settings = QByteArray())
    {
        QVERIFY(dir.isValid());
        program = folder() + programName;
        QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/") + programName, program));
        // Owner-only read, write and execute permissions are set after the copy so the copied
        // binary can be started.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        db = std::make_unique<FbTestDb>(folder() + QStringLiteral("DB"));
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        // An empty address is inserted as SQL NULL, the controller with no stored address.
        for (const auto &[id, ip] : controllers)
            db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', %2)")
                         .arg(id, ip.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + ip + QLatin1Char('\'')));
        // Each handout becomes an fb_key_h row whose uid is '000-' followed by the key in five
        // decimal digits; key 0x104 (260) gives '000-00260'.
        for (const Handout &h : KeyHistory())
            db->exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, '000-%2', '%3', '%4')")
                         .arg(h.key)
                         .arg(h.key, 5, 10, QLatin1Char('0'))
                         .arg(h.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                         .arg(h.user));
        // Only a null array selects the default settings.ini with CR LF line ends and DB_path set
        // to the database folder. A non-null array, even an empty one, is written as given.
        WriteAll(ini(), settings.isNull() ? "[main]\r\nDB_path=" + QFile::encodeName(db->folder()) + "\r\n" : settings);
    }
};

struct Run {
    // The exit code stays -1 when the program did not end in time or did not exit normally.
    int exitCode = -1;
    QString out, err;
};

// Starts `program` as a timer or a shell would: no display, the given time zone.
Run RunProgram(const QString &program, const QStringList &arguments, const QString &tz = QString(),
               const QStringList &prefix = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    if (!tz.isEmpty())
        env.insert(QStringLiteral("TZ"), tz);
    p.setProcessEnvironment(env);
    if (prefix.isEmpty())
        p.start(program, arguments);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
    Run r;
    // After 120 seconds the process is killed and reaped, and the result carries a marker in err
    // instead of output.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("<did not end>");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString Explain(const Run &r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.exitCode).arg(r.out, r.err);
}

// Empty parts are dropped, so the trailing newline adds no line and the count equals the number of
// result lines.
QStringList OutputLines(const Run &r)
{
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An unparsable line, or an empty one from value(0) on no output, yields an empty object. The
// comparisons then fail on missing values instead of crashing.
QJsonObject JsonLine(const QString &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
}

} // namespace

class TestCollect : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The memory image is generated once into m_dir and served by every test's own simulator;
    // m_events holds its valid records.
    QString m_imagePath;
    QList<ImageEvent> m_events;

    // This starts the simulator that answers on the good controller's loopback address with the
    // shared image.
    bool startGood(ControllerSimProcess &sim)
    {
        return sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), m_imagePath});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        // The spec "full:3000" with the fixed seed is passed to the simulator's generator. A
        // failure leaves the image empty and puts the reason in error.
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(kEvents), kSeed, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        m_imagePath = m_dir.filePath(QStringLiteral("memory.bin"));
        WriteAll(m_imagePath, image);
        m_events = EventsOf(image);
        // This check ties the test's own reading of the record layout to what the generator
        // produced.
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
        // Only the eight-byte build fills ekey and ekeyh, so the expected rows depend on which
        // program this row runs.
        const bool eightByte = program == QLatin1String("movrel_8b");
        Site site;
        site.setUp(program, {{kGood, QStringLiteral("7F000003")}, {kSilent, QStringLiteral("7F000004")}, {kNoAddress, QString()}},
                   dbPathInSettings ? QByteArray() : QByteArray("[main]\r\n; the database beside the program\r\n"));
        // A failure inside setUp only returned from setUp, so the test stops here itself.
        if (QTest::currentTestFailed())
            return;
        // This snapshot is compared at the end to show that neither run wrote settings.ini.
        const QByteArray settings = ReadAll(site.ini());
        ControllerSimProcess good, silent;
        QVERIFY2(startGood(good), qPrintable(good.errorText()));
        QVERIFY2(silent.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.4"), QStringLiteral("--silent")}),
                 qPrintable(silent.errorText()));
        const QString exportDir = site.folder() + QStringLiteral("export");
        QVERIFY(QDir().mkpath(exportDir));

        // Exit status 1 is expected because two of the three controllers fail, even though the
        // good one succeeds.
        const Run first = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--export-dir"), exportDir}, tz);
        QVERIFY2(first.exitCode == 1, qPrintable(Explain(first)));
        const QStringList lines = OutputLines(first);
        // There is one result line per controller in the site, in the order good, silent, no
        // address.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(QRegularExpression(QStringLiteral("^00112233AB03 127\\.0\\.0\\.3 events=3000 loaded=3000 duplicates=0 "
                                                   "seconds=\\d+\\.\\d ok$"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        // The silent controller's line is accepted only with a duration from 9.0 to 19.9 seconds.
        QVERIFY2(QRegularExpression(QStringLiteral("^00112233AB04 127\\.0\\.0\\.4 events=0 loaded=0 duplicates=0 "
                                                   "seconds=(9|1\\d)\\.\\d Контроллер не отвечает$"))
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        // A dash stands in the address column when fb_dvs holds no address and no interface is
        // set.
        QVERIFY2(lines[2].startsWith(QStringLiteral("00112233AB05 - events=0 loaded=0 duplicates=0 seconds=")), qPrintable(lines[2]));
        QVERIFY2(lines[2].endsWith(QStringLiteral("Нет IP-адреса в fb_dvs, и сетевой интерфейс не задан "
                                                  "(--interface или interface в settings.ini)")),
                 qPrintable(lines[2]));
        // stderr is no terminal here: no progress.
        QVERIFY2(!first.err.contains(QStringLiteral("страница")), qPrintable(first.err));

        // Only the good controller's events are stored, each with the holder its key had at the
        // event's own time. The TZ rows check that this time is not shifted.
        QCOMPARE(StoredRows(*site.db), ExpectedRows(m_events, kGood, eightByte));
        // The export is the window's: every valid record as it lies in memory, CR LF after each.
        const QStringList exported = QDir(exportDir).entryList(QDir::Files);
        QCOMPARE(exported.size(), 1);
        // The export file name is the MAC followed by a date and a time stamp.
        QVERIFY2(QRegularExpression(QStringLiteral("^00112233AB03-20\\d{6}-\\d{6}\\.txt$")).match(exported[0]).hasMatch(),
                 qPrintable(exported[0]));
        QByteArray expectedExport;
        for (const ImageEvent &e : m_events)
            expectedExport += e.hex + "\r\n";
        QCOMPARE(ReadAll(exportDir + QLatin1Char('/') + exported[0]), expectedExport);
        // The silent simulator's log must hold exactly two requests.
        QVERIFY2(silent.logEntries().size() == 2, "the silent controller was asked page 0 twice");

        // The good one again, named in lower case: every event is a duplicate now.
        const Run second = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--json"),
                                                     QStringLiteral("--controller"), kGood.toLower()}, tz);
        // Exit status 0 here shows that a run in which every event was already stored still counts
        // as success.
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
        // The row count is still 3000, so duplicates were skipped rather than stored again.
        QCOMPARE(StoredRows(*site.db).size(), kEvents);

        QCOMPARE(ReadAll(site.ini()), settings);
        // The export folder still holds only the first run's file.
        QCOMPARE(QDir(exportDir).entryList(QDir::Files), exported);
    }

    // --from and --to are whole days of the events' own calendar, whatever the machine's zone.
    void periodIsWholeDays_data()
    {
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QStringList>("period");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        // An invalid date stands for an open bound in the filter below.
        const QDate open;
        QTest::newRow("one day, Europe/Berlin") << "Europe/Berlin" << QStringList{"--from", "2026-01-02", "--to", "2026-01-02"}
                                                << QDate(2026, 1, 2) << QDate(2026, 1, 2);
        // This row gives both options in the --opt=value form and in reverse order. In Santiago's
        // zone, the machine's day boundaries differ from the events' own calendar.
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

        // The period options are added after --collect and --json unchanged.
        const Run run = RunProgram(site.program, QStringList{QStringLiteral("--collect"), QStringLiteral("--json")} + period, tz);
        QVERIFY2(run.exitCode == 0, qPrintable(Explain(run)));
        QList<ImageEvent> inPeriod;
        // Days are inclusive at both ends and compared on the record's own date. For example,
        // --from and --to both set to the second day keep exactly the events dated that day,
        // whatever TZ the program ran under.
        std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(inPeriod), [&](const ImageEvent &e) {
            return (!first.isValid() || e.dt.date() >= first) && (!last.isValid() || e.dt.date() <= last);
        });
        QVERIFY(inPeriod.size() > 100 && inPeriod.size() < kEvents);
        const QJsonObject o = JsonLine(OutputLines(run).value(0));
        // events counts every record read from the controller, while loaded counts only those
        // inside the period.
        QCOMPARE(o.value(QStringLiteral("events")).toInt(), kEvents);
        QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), inPeriod.size());
        QCOMPARE(o.value(QStringLiteral("duplicates")).toInt(), 0);
        QCOMPARE(StoredRows(*site.db), ExpectedRows(inPeriod, kGood, true));
    }

    // A terminal on stderr sees the pages and the load go by; stdout keeps the result alone.
    void progressOnATerminal()
    {
        // script(1) gives the program a pseudo-terminal; without it the test is skipped rather
        // than failed.
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("script (util-linux) is needed to give the program a terminal");
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        ControllerSimProcess good;
        QVERIFY2(startGood(good), qPrintable(good.errorText()));
        const QString out = site.folder() + QStringLiteral("out.txt");
        // stdout to a file, stderr to the terminal that script(1) records.
        const QString command = QStringLiteral("'%1' --collect >'%2'").arg(site.program, out);
        // -q suppresses script's messages, -e returns the program's exit status, -c runs the
        // command, and /dev/null discards the typescript.
        const Run r = RunProgram(script, {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"), command,
                                          QStringLiteral("/dev/null")});
        QVERIFY2(r.exitCode == 0, qPrintable(Explain(r)));
        // Each progress update starts with a carriage return and the erase-line sequence, so it
        // overwrites the previous one on the same line.
        QVERIFY2(r.out.contains(QStringLiteral("\r\033[K00112233AB03 127.0.0.3: страница 1 из 6144")), qPrintable(r.out.left(300)));
        QVERIFY2(r.out.contains(QStringLiteral(": загрузка: ")), qPrintable(r.out.right(300)));
        QVERIFY2(r.out.endsWith(QStringLiteral("\r\033[K")), "the progress line is cleared at the end");
        const QString result = QString::fromUtf8(ReadAll(out));
        // The result in the file must be exactly one newline-terminated line, unaffected by the
        // progress output.
        QVERIFY2(result.startsWith(QStringLiteral("00112233AB03 127.0.0.3 events=3000 loaded=3000 duplicates=0 seconds="))
                     && result.endsWith(QStringLiteral(" ok\n")) && result.count(QLatin1Char('\n')) == 1,
                 qPrintable(result));
    }

    // Arguments that cannot be run: status 2 and one line that says what is wrong, before
    // anything is touched.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("MAC of 11 digits") << QStringList{"--collect", "--controller", "00112233AB0"}
                                          << "--controller «00112233AB0»: MAC-адрес контроллера — 12 шестнадцатеричных цифр";
        QTest::newRow("MAC with separators") << QStringList{"--collect", "--controller=00:11:22:33:AB:03"}
                                             << "--controller «00:11:22:33:AB:03»";
        QTest::newRow("--from after --to") << QStringList{"--collect", "--from", "2026-03-02", "--to", "2026-03-01"}
                                           << "--from 2026-03-02 позже --to 2026-03-01";
        QTest::newRow("unknown option") << QStringList{"--collect", "--frobnicate"} << "неизвестный параметр «--frobnicate»";
        QTest::newRow("not a day") << QStringList{"--collect", "--to", "2026-02-30"} << "--to «2026-02-30»: нужна дата вида ГГГГ-ММ-ДД";
        QTest::newRow("no value") << QStringList{"--collect", "--export-dir"} << "у параметра --export-dir нет значения";
        QTest::newRow("a stray argument") << QStringList{"--json", "nightly", "--collect"} << "лишний аргумент «nightly»";
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // Both builds are run straight from the build folder, with no settings.ini or database
        // beside them. These arguments must be rejected before either would be looked for.
        for (const QString program : {QStringLiteral("movrel_8b"), QStringLiteral("movrel")}) {
            const Run r = RunProgram(QStringLiteral(MOVREL_BINARY_DIR "/") + program, arguments);
            QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
            QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
            // The message is prefixed with the program's own name and a colon.
            QVERIFY2(r.err.startsWith(program + QStringLiteral(": ")), qPrintable(r.err));
            QVERIFY2(r.err.contains(says), qPrintable(r.err));
            // Exactly one newline, and at the end, means a single-line message.
            QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
            QVERIFY(r.err.endsWith(QLatin1Char('\n')));
        }
    }

    // Nothing can start: status 2 and the reason on stderr, nothing on stdout, settings.ini
    // and the database untouched.
    void cannotStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("no settings.ini") << "settings" << "Файл настроек не найден.";
        QTest::newRow("database missing") << "database" << "Невозможно соединиться с базой данных.";
        QTest::newRow("port 7714 busy") << "port" << "UDP-порт 7714 занят другой программой.";
        QTest::newRow("export folder missing") << "export" << "Папка для экспорта";
        QTest::newRow("no controllers") << "controllers" << "В таблице fb_dvs нет ни одного контроллера";
    }
    void cannotStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        Site site;
        // The "controllers" case leaves fb_dvs empty; every other case has the good controller.
        site.setUp(QStringLiteral("movrel_8b"), kind == QLatin1String("controllers") ? QList<QPair<QString, QString>>{}
                                                                                     : QList<QPair<QString, QString>>{{kGood, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        QStringList arguments{QStringLiteral("--collect")};
        // The socket lives until the test ends, so in the port case UDP port 7714 stays bound on
        // all IPv4 addresses for the whole run.
        QUdpSocket holder;
        if (kind == QLatin1String("settings"))
            QVERIFY(QFile::remove(site.ini()));
        else if (kind == QLatin1String("database"))
            WriteAll(site.ini(), "[main]\nDB_path=" + QFile::encodeName(site.folder()) + "nowhere\n");
        else if (kind == QLatin1String("port"))
            QVERIFY(holder.bind(QHostAddress::AnyIPv4, 7714));
        else if (kind == QLatin1String("export"))
            arguments << QStringLiteral("--export-dir") << site.folder() + QStringLiteral("missing");
        // The snapshot is taken after the case's own change, so it shows whether the program
        // changed settings.ini.
        const QByteArray settings = ReadAll(site.ini());

        const Run r = RunProgram(site.program, arguments);
        QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
        QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        if (kind == QLatin1String("database"))
            QVERIFY2(r.err.contains(site.folder() + QStringLiteral("nowhere/CBASE.FDB")), qPrintable(r.err));
        QCOMPARE(ReadAll(site.ini()), settings);
        // site.db still points at the real database, even in the "database missing" case, so this
        // checks that no events were stored.
        QCOMPARE(site.db->value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("0"));
    }

    // The window and a collection in one folder exclude each other, whichever comes first:
    // the second says so and ends.
    void windowAndCollectionExcludeEachOther()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kSilent, QStringLiteral("7F000004")}});
        if (QTest::currentTestFailed())
            return;
        const QByteArray settings = ReadAll(site.ini());
        // Both directions of the exclusion must report the same text for this folder.
        const QString says = AnotherCopyText(site.folder());

        // The window first: the collection ends at once.
        {
            // The window object holds the exclusion for the folder while it is in scope; its
            // destruction releases it before the second half starts.
            TForm1 window(KeyVariant::EightByte, site.folder());
            QVERIFY(!window.anotherCopyRunning());
            const Run r = RunProgram(site.program, {QStringLiteral("--collect")});
            QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
            QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
            // The whole of stderr must be the program name, the shared text and one newline.
            QCOMPARE(r.err, QStringLiteral("movrel_8b: ") + says + QLatin1Char('\n'));
        }

        // The collection first (waiting on a silent controller): the window says so and ends.
        ControllerSimProcess silent;
        QVERIFY2(silent.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.4"), QStringLiteral("--silent")}),
                 qPrintable(silent.errorText()));
        QProcess collect;
        collect.start(site.program, {QStringLiteral("--collect")});
        QVERIFY(collect.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        // The wait lasts until the silent simulator logs a request, meaning the collection is past
        // its startup and holds the folder. It stops early after 30 seconds or if the collection
        // ends.
        while (silent.logEntries().isEmpty() && clock.elapsed() < 30000 && collect.state() == QProcess::Running)
            QTest::qWait(50);
        QVERIFY2(!silent.logEntries().isEmpty(), collect.readAllStandardError().constData());
        {
            ModalAnswerer answerer;
            TForm1 window(KeyVariant::EightByte, site.folder());
            // The window's registry is replaced with a FixedRegistry before FormCreate is called.
            window.registry = std::make_shared<FixedRegistry>();
            QVERIFY(window.anotherCopyRunning());
            window.FormCreate();
            // ModalAnswerer records the texts of modal messages shown during FormCreate; exactly
            // one is expected, the shared text.
            QCOMPARE(answerer.texts(), QStringList{says});
            QVERIFY(window.startupStopped());
            // Startup stopped before the window connected to the database.
            QVERIFY(!window.pFIBDatabase12);
        }
        QVERIFY(collect.waitForFinished(30000));
        // The collection still finishes normally, with status 1 for its failed controller.
        QCOMPARE(collect.exitCode(), 1);
        const QString line = QString::fromUtf8(collect.readAllStandardOutput());
        QVERIFY2(line.startsWith(kSilent) && line.endsWith(QStringLiteral("Контроллер не отвечает\n")), qPrintable(line));
        QCOMPARE(ReadAll(site.ini()), settings);
    }

    // Controllers without a stored address are asked by raw frames on a real wire: on the
    // interface settings.ini saved, or the one --interface names.
    void rawFramesOnAWire_data()
    {
        QTest::addColumn<QByteArray>("interfaceSetting");
        QTest::addColumn<QStringList>("arguments");
        // In the first row the saved interface is the wire. In the second, settings.ini names lo,
        // and --interface must take precedence over it.
        QTest::newRow("saved interface") << QByteArray("interface=veth-op\r\n") << QStringList{};
        QTest::newRow("--interface") << QByteArray("interface=lo\r\n") << QStringList{"--interface", "veth-op"};
    }
    void rawFramesOnAWire()
    {
        QFETCH(QByteArray, interfaceSetting);
        QFETCH(QStringList, arguments);
        // Creating network namespaces needs administrator rights, so without them the test is
        // skipped.
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        const QString mac = QString::fromLatin1(ControllerWire::ControllerMac);
        Site site;
        // The controller has no stored address, which is what makes the program use raw frames.
        site.setUp(QStringLiteral("movrel_8b"), {{mac, QString()}});
        if (QTest::currentTestFailed())
            return;
        // settings.ini is rewritten so the interface line comes before DB_path.
        WriteAll(site.ini(), "[main]\r\n" + interfaceSetting + "DB_path=" + QFile::encodeName(site.db->folder()) + "\r\n");
        // The helper beside the program, as the package's site folder has it.
        QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend"), site.folder() + QStringLiteral("movrel-rawsend")));
        QVERIFY(QFile::setPermissions(site.folder() + QStringLiteral("movrel-rawsend"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The wire's op and ctl sides are the namespaces the program and the simulator run in.
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));

        // ip netns exec starts the program inside the op namespace; no TZ is set for this run.
        const Run r = RunProgram(site.program, QStringList{QStringLiteral("--collect"), QStringLiteral("--json")} + arguments,
                                 QString(), {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), wire.op});
        QVERIFY2(r.exitCode == 0, qPrintable(Explain(r)));
        const QJsonObject o = JsonLine(OutputLines(r).value(0));
        // The JSON reports the raw transport, the wire's interface, and the simulator's address as
        // the controller's address.
        QCOMPARE(o.value(QStringLiteral("transport")).toString(), QStringLiteral("raw"));
        QCOMPARE(o.value(QStringLiteral("interface")).toString(), QStringLiteral("veth-op"));
        QCOMPARE(o.value(QStringLiteral("address")).toString(), QString::fromLatin1(ControllerWire::ControllerIp));
        QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), kEvents);
        QCOMPARE(StoredRows(*site.db), ExpectedRows(m_events, mac, true));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestCollect)
#include "tst_collect.moc"
