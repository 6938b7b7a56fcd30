// The nightly collection side by side: `movrel_8b --collect --jobs N` (the program file
// itself, started as a timer starts it) against simulated controllers on loopback, each
// answering every request after a fixed delay, into an embedded database.
//
//   bench_collect [parts] [--delay-ms D]
//       parts: a comma-separated list of jobs, silent, memory, collect-vs-window, window-memory
//       (default jobs,silent)
//
// jobs  16 controllers (127.0.0.11 ..), each its own memory of 3000 events, answering after D ms
//    (default 2): the wall time of --jobs 1, 4, 8 and 16 in one run, each from an empty
//    fb_evn, against the floor 16 x 6144 x D / N, and the speed-up over --jobs 1.
// silent  the same 16 with one of them silent, --jobs 8: what the silent one costs the run.
// memory  the program's peak resident memory (wait4's ru_maxrss) for --jobs 8 and --jobs 32 over
//    32 controllers with full memories (196,000 events each), answering at once; the period
//    asked holds no event, so the load reads the lists and stores nothing.
// collect-vs-window  one controller (20,000 events, answering at once): `movrel_8b --collect` against the
//    window's download and load of the same memory, the operator's way (start-up on a site
//    folder, IpMode, the controller picked from the MAC field's list, a click on Button2, then
//    on Button5, the box «Выполнено» answered). Each side a fresh database every round, the
//    sides alternated; the best round of each, their ratio, and the fb_evn rows of each.
//    The window's time runs from the click on Button2 to the box; the program's from its
//    start to its exit (its start-up and attachment included).
// window-memory  one controller with a full memory (196,608 events), the window's download and
//    load of it as in collect-vs-window, once: the peak resident memory of this process
//    (getrusage's ru_maxrss) after start-up, after the download and after the load. The
//    process holds nothing else of that size: the memory image is in a file the simulator reads.
//
// Needs port 7714 and the addresses 127.0.0.11 .. 42 free: run it in a network namespace of
// its own, e.g. unshare -n sh -c 'ip link set lo up && build/bench/bench_collect'.
#include "support/controller_sim_process.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct Outcome {
    int exitCode = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs the program to its end: wall time and peak memory, output to /dev/null.
Outcome RunMeasured(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString &a : arguments)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome o;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return o;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        o.exitCode = WEXITSTATUS(status);
    o.seconds = double(clock.nsecsElapsed()) / 1e9;
    o.maxRssKb = usage.ru_maxrss;
    return o;
}

QString HexIp(int a, int b, int c, int d)
{
    return QString::asprintf("%02X%02X%02X%02X", a, b, c, d);
}

// A site folder: the program file, settings.ini, DB/CBASE.FDB with `count` controllers on
// 127.0.0.11 .., and one simulator for each, answering after `delayMs` (`silent`: that one
// never answers).
struct BenchSite {
    QTemporaryDir dir;
    QString program;
    std::unique_ptr<FbTestDb> db;
    std::vector<std::unique_ptr<ControllerSimProcess>> sims;

    bool setUp(int count, int events, int delayMs, int silent = -1)
    {
        if (!dir.isValid())
            return false;
        program = dir.filePath(QStringLiteral("movrel_8b"));
        if (!QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/movrel_8b"), program))
            return false;
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        db = std::make_unique<FbTestDb>(dir.filePath(QStringLiteral("DB")));
        if (!db->isValid()) {
            std::fprintf(stderr, "database: %s\n", qPrintable(db->errorString()));
            return false;
        }
        QFile ini(dir.filePath(QStringLiteral("settings.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[main]\r\nDB_path=" + QFile::encodeName(db->folder()) + "\r\n");
        ini.close();
        for (int i = 0; i < count; ++i) {
            const QString mac = QString::asprintf("0011223300%02X", i + 1);
            db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '%2')").arg(mac, HexIp(127, 0, 0, 11 + i)));
            QString error;
            const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(events), quint32(i + 1), &error);
            const QString imagePath = dir.filePath(QStringLiteral("memory-%1.bin").arg(i));
            QFile f(imagePath);
            if (image.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
                return false;
            f.close();
            auto sim = std::make_unique<ControllerSimProcess>();
            QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.%1").arg(11 + i)};
            if (i == silent)
                args << QStringLiteral("--silent");
            else
                args << QStringLiteral("--image") << imagePath;
            if (delayMs > 0)
                args << QStringLiteral("--delay-ms") << QString::number(delayMs);
            if (!sim->start(args)) {
                std::fprintf(stderr, "simulator: %s\n", qPrintable(sim->errorText()));
                return false;
            }
            sims.push_back(std::move(sim));
        }
        return true;
    }

    Outcome collect(int jobs, const QStringList &more = {})
    {
        db->exec(QStringLiteral("DELETE FROM fb_evn"));
        return RunMeasured(program, QStringList{QStringLiteral("--collect"), QStringLiteral("--jobs"), QString::number(jobs)} + more);
    }
};

void Table(int delayMs)
{
    constexpr int kControllers = 16;
    BenchSite site;
    if (!site.setUp(kControllers, 3000, delayMs)) {
        std::printf("jobs: could not set up the site\n");
        return;
    }
    std::printf("jobs: %d controllers, 6144 pages each, every answer after %d ms, embedded database:\n", kControllers, delayMs);
    double one = 0;
    for (int jobs : {1, 4, 8, 16}) {
        const Outcome o = site.collect(jobs);
        const int rows = site.db->query(QStringLiteral("SELECT COUNT(*) FROM fb_evn")).value(0).value(0).toInt();
        const double floor = kControllers * 6144.0 * delayMs / 1000.0 / jobs;
        if (jobs == 1)
            one = o.seconds;
        std::printf("  --jobs %2d: %7.1f s, floor %6.1f s, ratio to floor %.2fx, %.2fx faster than --jobs 1 "
                    "(exit %d, %d rows, peak %ld MiB)\n",
                    jobs, o.seconds, floor, o.seconds / floor, one / o.seconds, o.exitCode, rows, o.maxRssKb / 1024);
        std::fflush(stdout);
    }
}

void Silent(int delayMs)
{
    constexpr int kControllers = 16;
    BenchSite all, oneSilent;
    if (!all.setUp(kControllers, 3000, delayMs) ) {
        std::printf("silent: could not set up the site\n");
        return;
    }
    const Outcome a = all.collect(8);
    all.sims.clear();
    if (!oneSilent.setUp(kControllers, 3000, delayMs, 5)) {
        std::printf("silent: could not set up the site\n");
        return;
    }
    const Outcome s = oneSilent.collect(8);
    std::printf("silent: --jobs 8, 16 controllers: all answering %.1f s (exit %d); one silent %.1f s (exit %d): "
                "the silent one cost %.1f s\n",
                a.seconds, a.exitCode, s.seconds, s.exitCode, s.seconds - a.seconds);
}

void Memory()
{
    constexpr int kControllers = 32;
    BenchSite site;
    if (!site.setUp(kControllers, 196000, 0)) {
        std::printf("memory: could not set up the site\n");
        return;
    }
    // The memories' events are from 2026 on: a day of 2025 holds none of them.
    const QStringList period{QStringLiteral("--from"), QStringLiteral("2025-06-01"), QStringLiteral("--to"),
                             QStringLiteral("2025-06-01")};
    std::printf("memory: %d controllers, full memories (196,000 events each), answering at once, nothing stored:\n",
                kControllers);
    for (int jobs : {1, 8, 32}) {
        const Outcome o = site.collect(jobs, period);
        std::printf("  --jobs %2d: peak resident %6.1f MiB, %.1f s (exit %d)\n", jobs, o.maxRssKb / 1024.0, o.seconds,
                    o.exitCode);
        std::fflush(stdout);
    }
}

int EventRows(const FbTestDb &db)
{
    return db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")).toInt();
}

// The window's side of collect-vs-window: start-up on a site folder of its own whose database lists the
// controller, then the operator's clicks. Seconds from the click on Button2 to the box
// «Выполнено» answered, or -1 (with why) when a step did not go as the operator expects.
double WindowRun(const QString &mac, const QString &hexIp, const QString &dotted, int *rows,
                 const std::function<void(const char *)> &reached = {})
{
    FormFixture fx;
    TForm1 &f = *fx.form;
    QString why;
    if (!StartUp(fx, {DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))}, {{mac, hexIp}}, &why)) {
        std::printf("  window start-up: %s\n", qPrintable(why));
        return -1;
    }
    f.show();
    if (!QTest::qWaitForWindowExposed(&f))
        return -1;
    if (reached)
        reached("start-up");
    QTest::mouseClick(f.controls().RadioButton2, Qt::LeftButton);
    if (!f.controls().RadioButton2->isChecked() || !PickFromList(f.controls().edit1, 0) || f.controls().Edit4->text() != dotted) {
        std::printf("  window: IpMode or the controller's pick did not take (%s, %s)\n",
                    qPrintable(f.controls().edit1->currentText()), qPrintable(f.controls().Edit4->text()));
        return -1;
    }
    ModalAnswerer answerer;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(f.controls().Button2, Qt::LeftButton);
    if (!answerer.boxes.isEmpty() || f.Memo1().isEmpty() || !f.controls().Button5->isEnabled()) {
        std::printf("  window download did not complete: %s\n", qPrintable(answerer.texts().join(QLatin1String(" | "))));
        return -1;
    }
    if (reached)
        reached("download");
    QTest::mouseClick(f.controls().Button5, Qt::LeftButton);
    // The load ends with its box; the answerer closes it a few ms after it shows.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (answerer.texts() != QStringList{QStringLiteral("Выполнено")}) {
        std::printf("  window load: %s\n", qPrintable(answerer.texts().join(QLatin1String(" | "))));
        return -1;
    }
    if (reached)
        reached("load");
    *rows = EventRows(*fx.db);
    return seconds;
}

double PeakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void WindowMemory()
{
    constexpr int kEvents = 196608; // a full memory: 6144 pages of 32 records
    BenchSite site;
    if (!site.setUp(1, kEvents, 0)) {
        std::printf("window memory: could not set up the site\n");
        return;
    }
    std::printf("window memory: one controller, full memory (%d events), answering at once, the window's download and "
                "load into an embedded database (forced writes off), peak resident memory of the process:\n",
                kEvents);
    std::printf("  before start-up: %6.1f MiB\n", PeakResidentMiB());
    int rows = -1;
    const double seconds = WindowRun(QStringLiteral("001122330001"), HexIp(127, 0, 0, 11), QStringLiteral("127.0.0.11"), &rows,
                                     [](const char *step) {
                                         std::printf("  after the %-9s %6.1f MiB\n", step, PeakResidentMiB());
                                         std::fflush(stdout);
                                     });
    std::printf("window memory: peak resident %.1f MiB, Button2 + Button5 %.1f s, %d rows in fb_evn\n", PeakResidentMiB(),
                seconds, rows);
}

void CollectVsWindow()
{
    constexpr int kEvents = 20000;
    constexpr int kRounds = 5;
    BenchSite site;
    if (!site.setUp(1, kEvents, 0)) {
        std::printf("collect vs window: could not set up the site\n");
        return;
    }
    const QString mac = QStringLiteral("001122330001");
    const QString hexIp = HexIp(127, 0, 0, 11);
    std::printf("collect vs window: one controller, 6144 pages, %d events, answering at once, embedded database "
                "(fresh each round), best of %d alternating rounds:\n",
                kEvents, kRounds);
    double bestCollect = 1e9, bestWindow = 1e9;
    int collectRows = -1, windowRows = -1;
    std::vector<double> ratios; // collect/window within each round
    for (int r = 0; r < kRounds; ++r) {
        double c = -1, w = -1;
        // A fresh database in the site's DB folder for the program, listing the one controller.
        site.db.reset();
        site.db = std::make_unique<FbTestDb>(site.dir.filePath(QStringLiteral("DB")));
        if (!site.db->isValid()) {
            std::printf("collect vs window: database: %s\n", qPrintable(site.db->errorString()));
            return;
        }
        site.db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '%2')").arg(mac, hexIp));
        const auto collectSide = [&] {
            const Outcome o = RunMeasured(site.program, {QStringLiteral("--collect")});
            c = o.exitCode == 0 ? o.seconds : -1;
            collectRows = EventRows(*site.db);
            std::printf("  round %d: collect %.3f s (exit %d, %d rows)\n", r + 1, o.seconds, o.exitCode, collectRows);
            if (o.exitCode == 0)
                bestCollect = std::min(bestCollect, o.seconds);
        };
        const auto windowSide = [&] {
            w = WindowRun(mac, hexIp, QStringLiteral("127.0.0.11"), &windowRows);
            std::printf("  round %d: window  %.3f s (%d rows)\n", r + 1, w, windowRows);
            if (w > 0)
                bestWindow = std::min(bestWindow, w);
        };
        if (r % 2 == 0) {
            collectSide();
            windowSide();
        } else {
            windowSide();
            collectSide();
        }
        if (c > 0 && w > 0)
            ratios.push_back(c / w);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    const double medianRatio = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    std::printf("collect vs window: collect %.3f s, window (Button2 + Button5) %.3f s, ratio collect/window of the best rounds %.2fx "
                "(goal <= 1.1x), median of the rounds' ratios %.2fx; fb_evn rows: collect %d, window %d (%s)\n",
                bestCollect, bestWindow, bestCollect / bestWindow, medianRatio, collectRows, windowRows,
                collectRows == windowRows && collectRows > 0 ? "same" : "DIFFERENT");
}

} // namespace

int main(int argc, char **argv)
{
    // collect-vs-window shows the main window: offscreen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList parts = {QStringLiteral("jobs"), QStringLiteral("silent")};
    int delayMs = 2;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--delay-ms") && i + 1 < args.size())
            delayMs = args[++i].toInt();
        else
            parts = args[i].split(QLatin1Char(','));
    }
    for (const QString &part : parts) {
        if (part == QLatin1String("jobs")) {
            Table(delayMs);
        } else if (part == QLatin1String("silent")) {
            Silent(delayMs);
        } else if (part == QLatin1String("memory")) {
            Memory();
        } else if (part == QLatin1String("collect-vs-window")) {
            CollectVsWindow();
        } else if (part == QLatin1String("window-memory")) {
            WindowMemory();
        } else {
            std::fprintf(stderr, "unknown part %s: jobs, silent, memory, collect-vs-window, window-memory\n", qPrintable(part));
            return 2;
        }
    }
    return 0;
}
