// Figures for the download session, each against a bare baseline measured in the same run:
//   window-download  a full IpMode session through the window (6144 pages, simulator
//       answering at once) against a bare client doing the same 6144 UDP exchanges with
//       plain sockets, and the same session by the core alone; where an accessibility bus is
//       up (see bench/README.md), the shown window's session with an accessibility client
//       attached against the same without one, paired in each run;
//   silent-wait  CPU time of the program during one silent 5-second wait;
//   mac-download  a full MacMode session against a full IpMode session over the same veth
//       wire and simulator, paired in each run (root only: private namespaces); then the
//       raw-frame helper alone: its start and open, and its cost per frame;
//   event-list  BuildEventList on 196,608 lines against a bare decode loop over the same lines.
//
//   bench_download [repeats [parts [memory]]]   (repeats default 3, the best run of each side is compared;
//                                      parts a comma-separated list of the names above, default all;
//                                      memory the simulator's --generate for window-download:
//                                      demo (default) or full:196608, a full memory)
#include "app/tform1.h"
#include "download/event_records.h"
#include "download/page_loop.h"
#include "link/controller_link.h"
#include "link/command_packet.h"
#include "link/adapter_mac.h"
#include "link/raw_frame.h"
#include "link/raw_send_helper.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMap>
#include <QMetaEnum>
#include <QRadioButton>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPages = 6144;
// What the simulator's memory holds in window-download (its --generate).
QString windowMemory = QStringLiteral("demo");
// The events of the last window session's event list.
qsizetype lastSessionEvents = 0;
// A loopback address of its own, so that a simulator of another run on 127.0.0.1 is no obstacle.
const QString kSimAddress = QStringLiteral("127.0.0.3");

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QByteArray readPagePacket(int address)
{
    return PacketBytes(FrameCommand(ReadPageBody(address)));
}

// The bare client: one socket on the answer port, request, blocking receive, next page.
// Returns seconds, or -1 when an answer did not come.
double bareUdpSession(const char *controllerIp, double *cpu = nullptr)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(7714);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bind 7714");
        ::close(s);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in controller{};
    controller.sin_family = AF_INET;
    controller.sin_port = htons(7715);
    ::inet_pton(AF_INET, controllerIp, &controller.sin_addr);
    std::vector<QByteArray> packets;
    for (int a = 0; a <= 12286; a += 2)
        packets.push_back(readPagePacket(a));
    char buffer[2048];
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (const QByteArray &p : packets) {
        ::sendto(s, p.constData(), size_t(p.size()), 0, reinterpret_cast<sockaddr *>(&controller), sizeof controller);
        if (::recv(s, buffer, sizeof buffer, 0) <= 0) {
            ::close(s);
            return -1;
        }
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (cpu)
        *cpu = cpuSeconds() - cpu0;
    ::close(s);
    return seconds;
}

// The program's session, start to end, on a fresh window (shown on the screen when `shown`);
// -1 when it did not complete.
double programSession(bool macMode, const QString &mac, const QString &ip, bool shown = false, double *cpu = nullptr)
{
    FormFixture fx;
    TForm1 &f = *fx.form;
    if (shown) {
        f.show();
        if (!QTest::qWaitForWindowExposed(&f))
            std::printf("  the window was not shown\n");
    }
    if (macMode) {
        // The interface as start-up lists it and the operator picks it.
        QString why;
        if (!StartUp(fx, {DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                            QString::fromLatin1(ControllerWire::ProgramIp))},
                     {}, &why)
            || !UseMacMode(f, QString::fromLatin1(ControllerWire::ProgramIp))) {
            std::printf("  start-up for MacMode failed: %s\n", qPrintable(why));
            return -1;
        }
    } else {
        f.controls().RadioButton2->setChecked(true);
    }
    f.controls().edit1->setEditText(mac);
    f.controls().Edit4->setText(ip);
    ModalAnswerer answerer;
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    f.Button2Click();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (cpu)
        *cpu = cpuSeconds() - cpu0;
    if (!answerer.boxes.isEmpty() || f.controls().ProgressBar1 == nullptr || f.Memo3().isEmpty()) {
        std::printf("  session did not complete: %s\n", qPrintable(answerer.texts().join(QLatin1String(" | "))));
        return -1;
    }
    lastSessionEvents = f.Memo1().size();
    return seconds;
}

// The floor under the window's session: the shown window's own transport and wait (its
// ControllerLink, SendCommandByIp, WaitForResponse, so the same event loop with the same
// display and accessibility connections), but no per-page work on the window at all: no
// progress bar, no status line. -1 when it did not complete.
double windowFloorSession(const QString &mac, const QString &ip, double *cpu = nullptr)
{
    FormFixture fx;
    TForm1 &f = *fx.form;
    f.show();
    if (!QTest::qWaitForWindowExposed(&f))
        std::printf("  the window was not shown\n");
    f.controls().RadioButton2->setChecked(true);
    f.controls().edit1->setEditText(mac);
    f.controls().Edit4->setText(ip);
    PageLoop loop;
    loop.controller = mac;
    loop.send = [&](const QString &body) { f.SendCommandByIp(ip, body); };
    loop.wait = [&] { f.WaitForResponse(); };
    loop.waitAtMost = [&](int milliseconds) { f.link().waitForAnswer(milliseconds); };
    QStringList records;
    const ControllerLink::Session session(f.link());
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    const PageLoopResult result = RunPageLoop(loop, ResponseSlot, records);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (cpu)
        *cpu = cpuSeconds() - cpu0;
    if (result.outcome != PageLoopResult::Outcome::Completed || records.isEmpty()) {
        std::printf("  floor session did not complete\n");
        return -1;
    }
    return seconds;
}

// The same session without a window: ControllerLink and the page loop alone, as a
// collection without a window runs it; -1 when it did not complete.
double coreSession(bool macMode, const QString &mac, const QString &ip)
{
    ControllerLink link;
    link.rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
    if (!link.open()) {
        std::printf("  core session: %s\n", qPrintable(link.listenerErrorText()));
        return -1;
    }
    const QString device = QString::fromLatin1(ControllerWire::ProgramDevice);
    const QString address = QString::fromLatin1(ControllerWire::ProgramIp);
    bool sendFailed = false;
    PageLoop loop;
    loop.controller = mac;
    loop.send = [&](const QString &body) {
        if (!macMode)
            link.sendByIp(ip, body);
        else if (link.sendByMac(device, address, mac, body) != ControllerLink::RawStatus::Sent)
            sendFailed = true;
    };
    loop.wait = [&] { link.waitForAnswer(5000); };
    QStringList records;
    QElapsedTimer t;
    t.start();
    const PageLoopResult result = RunPageLoop(loop, ResponseSlot, records);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    link.endRawSender();
    if (result.outcome != PageLoopResult::Outcome::Completed || sendFailed || records.isEmpty()) {
        std::printf("  core session did not complete\n");
        return -1;
    }
    return seconds;
}

// An accessibility client as a screen reader attaches one: on the accessibility bus it asks
// the registry for every object, window and focus event of every program and receives them,
// counting. Python with python3-dbus, the bus's own client library for scripts; it needs the
// session bus (dbus-run-session) that starts the accessibility bus (at-spi2-core).
const char *const kAccessibilityClient = R"PY(
import sys
import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
address = dbus.SessionBus().get_object('org.a11y.Bus', '/org/a11y/bus').GetAddress(dbus_interface='org.a11y.Bus')
bus = dbus.bus.BusConnection(address)
count = 0
def event(*args, **kwargs):
    global count
    count += 1
for kind in ('Object', 'Window', 'Focus'):
    bus.add_signal_receiver(event, dbus_interface='org.a11y.atspi.Event.' + kind, member_keyword='member')
registry = bus.get_object('org.a11y.atspi.Registry', '/org/a11y/atspi/registry')
for kind in ('object:', 'window:', 'focus:'):
    registry.RegisterEvent(kind, dbus.Array([], signature='s'), '', dbus_interface='org.a11y.atspi.Registry')
print('listening', flush=True)
def asked(source, condition):
    if not sys.stdin.readline():
        loop.quit()
        return False
    print('events', count, flush=True)
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, asked)
loop = GLib.MainLoop()
loop.run()
)PY";

// What the window hands the platform's accessibility bridge: every notice that comes through
// QAccessible::updateAccessibility past the window's own handlers, counted by kind and by
// class of object. Installed before the first window, so that the window's throttling
// handler comes first and hands on to this one.
struct BridgeNotices {
    QMap<QString, qint64> counts;
    bool counting = false;
};
BridgeNotices &bridgeNotices()
{
    static BridgeNotices notices;
    return notices;
}
QAccessible::UpdateHandler handlerBeforeCounting = nullptr;
void countingHandler(QAccessibleEvent *event)
{
    BridgeNotices &n = bridgeNotices();
    if (n.counting) {
        const QObject *o = event->object();
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(QString::fromLatin1(o ? o->metaObject()->className() : "?"),
                                      o ? o->objectName() : QString(),
                                      QString::fromLatin1(QMetaEnum::fromType<QAccessible::Event>().valueToKey(event->type())));
        ++n.counts[name];
    }
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(handlerBeforeCounting);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}
void installCountingHandler()
{
    handlerBeforeCounting = QAccessible::installUpdateHandler(countingHandler);
}
void printBridgeNotices(const char *what)
{
    const BridgeNotices &n = bridgeNotices();
    std::printf("  notices handed to the accessibility bridge during %s:\n", what);
    for (auto it = n.counts.cbegin(); it != n.counts.cend(); ++it)
        std::printf("    %6lld  %s\n", qlonglong(it.value()), qPrintable(it.key()));
}

// Lets the window's event loop run for a while: the program hears of a client coming or
// going through the registry's signals and asks it which events are wanted.
void pumpEvents(int milliseconds)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class AccessibilityClient {
public:
    bool start(QString *why)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kAccessibilityClient)});
        const QByteArray line = readLine();
        if (line != "listening") {
            *why = m_process.state() == QProcess::NotRunning ? QStringLiteral("the client ended") : QStringLiteral("no answer");
            stop();
            return false;
        }
        pumpEvents(500);
        return true;
    }
    // Events received so far; -1 when the client does not answer.
    qint64 events()
    {
        m_process.write("\n");
        const QByteArray line = readLine();
        return line.startsWith("events ") ? line.mid(7).toLongLong() : -1;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        pumpEvents(500);
    }
    ~AccessibilityClient() { stop(); }

private:
    QByteArray readLine()
    {
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine() && t.elapsed() < 10000 && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
};

// The window shown, a session with an accessibility client attached against one without,
// paired in each run, and the bare client as the floor.
void windowDownloadWithAccessibilityClient(int repeats)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::printf("window download with an accessibility client: skipped (needs a display and a session bus, see bench/README.md)\n");
        return;
    }
    // The accessibility bus comes up when someone asks for its address; the window's bridge
    // then connects to it (with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 even before a client comes).
    QProcess::execute(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"), QStringLiteral("--dest=org.a11y.Bus"),
                       QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
    QElapsedTimer waited;
    waited.start();
    while (!QAccessible::isActive() && waited.elapsed() < 10000)
        pumpEvents(50);
    if (!QAccessible::isActive()) {
        std::printf("window download with an accessibility client: skipped (the window's accessibility did not become active)\n");
        return;
    }
    ControllerSimProcess sim;
    if (!sim.start({QStringLiteral("--listen"), kSimAddress, QStringLiteral("--generate"), windowMemory})) {
        std::printf("window download: simulator did not start: %s\n", qPrintable(sim.errorText()));
        return;
    }
    double bestWithout = 1e9, bestWith = 1e9, bestBare = 1e9, bestFloor = 1e9;
    std::vector<double> ratios, withoutRatios, withRatios, floorRatios, cpuWithout, cpuWith, cpuFloor, cpuBare;
    for (int r = 0; r < repeats; ++r) {
        double bareCpu = 0;
        const double bare = bareUdpSession(kSimAddress.toLatin1().constData(), &bareCpu);
        cpuBare.push_back(bareCpu);
        double cpu = 0;
        const double without = programSession(false, QStringLiteral("00112233AB01"), kSimAddress, true, &cpu);
        cpuWithout.push_back(cpu);
        AccessibilityClient client;
        QString why;
        if (!client.start(&why)) {
            std::printf("window download with an accessibility client: the client did not start (%s)\n", qPrintable(why));
            return;
        }
        const qint64 before = client.events();
        bridgeNotices().counts.clear();
        bridgeNotices().counting = r == 0;
        const double with = programSession(false, QStringLiteral("00112233AB01"), kSimAddress, true, &cpu);
        bridgeNotices().counting = false;
        if (r == 0)
            printBridgeNotices("the first session with a client");
        cpuWith.push_back(cpu);
        const qint64 received = client.events() - before;
        double floorCpu = 0;
        const double floor = windowFloorSession(QStringLiteral("00112233AB01"), kSimAddress, &floorCpu);
        const qint64 receivedFloor = client.events() - before - received;
        client.stop();
        std::printf("  run %d: bare client %.3f s (CPU %.3f s), window without a client %.3f s (CPU %.3f s), with a client "
                    "%.3f s (CPU %.3f s, %lld events received); with a client, no per-page window work %.3f s (CPU %.3f s, "
                    "%lld events received)\n",
                    r + 1, bare, bareCpu, without, cpuWithout.back(), with, cpuWith.back(), qlonglong(received), floor, floorCpu,
                    qlonglong(receivedFloor));
        cpuFloor.push_back(floorCpu);
        if (floor > 0)
            bestFloor = std::min(bestFloor, floor);
        if (floor > 0 && bare > 0)
            floorRatios.push_back(floor / bare);
        if (bare > 0)
            bestBare = std::min(bestBare, bare);
        if (without > 0)
            bestWithout = std::min(bestWithout, without);
        if (with > 0)
            bestWith = std::min(bestWith, with);
        if (with > 0 && without > 0)
            ratios.push_back(with / without);
        if (without > 0 && bare > 0)
            withoutRatios.push_back(without / bare);
        if (with > 0 && bare > 0)
            withRatios.push_back(with / bare);
    }
    std::printf("window download, shown window (%s), 6144 pages, memory %s (%lld events): without an accessibility client %.3f s (%.1f us/page), with one "
                "%.3f s (%.1f us/page); bare client %.3f s; against the bare client, median of paired runs: "
                "%.2fx without, %.2fx with\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(windowMemory), qlonglong(lastSessionEvents), bestWithout, bestWithout * 1e6 / kPages, bestWith,
                bestWith * 1e6 / kPages, bestBare, median(withoutRatios), median(withRatios));
    std::printf("window download with/without an accessibility client: ratio of the best runs %.2fx, median ratio of paired runs "
                "%.2fx (goal <= 1.3x); the window's CPU time per session, median: %.3f s without, %.3f s with\n",
                bestWith / bestWithout, median(ratios), median(cpuWithout), median(cpuWith));
    std::printf("window download with an accessibility client, floor: the shown window's transport and wait with no per-page "
                "window work %.3f s (%.1f us/page), median ratio to the bare client of paired runs %.2fx\n",
                bestFloor, bestFloor * 1e6 / kPages, median(floorRatios));
    std::printf("window download, CPU time per session, median: bare client %.3f s; window with an accessibility client %.3f s "
                "(%.2fx the bare client), its floor with no per-page window work %.3f s (%.2fx)\n",
                median(cpuBare), median(cpuWith), median(cpuWith) / median(cpuBare), median(cpuFloor),
                median(cpuFloor) / median(cpuBare));
    std::fflush(stdout);
}

void windowDownload(int repeats)
{
    ControllerSimProcess sim;
    if (!sim.start({QStringLiteral("--listen"), kSimAddress, QStringLiteral("--generate"), windowMemory})) {
        std::printf("window download: simulator did not start: %s\n", qPrintable(sim.errorText()));
        return;
    }
    double bestProgram = 1e9, bestBare = 1e9, bestCore = 1e9;
    std::vector<double> ratios, coreRatios;
    for (int r = 0; r < repeats; ++r) {
        const double prog = programSession(false, QStringLiteral("00112233AB01"), kSimAddress);
        const double bare = bareUdpSession(kSimAddress.toLatin1().constData());
        const double core = coreSession(false, QStringLiteral("00112233AB01"), kSimAddress);
        std::printf("  run %d: program %.3f s, bare client %.3f s, core alone %.3f s\n", r + 1, prog, bare, core);
        if (core > 0)
            bestCore = std::min(bestCore, core);
        if (core > 0 && bare > 0)
            coreRatios.push_back(core / bare);
        if (prog > 0)
            bestProgram = std::min(bestProgram, prog);
        if (bare > 0)
            bestBare = std::min(bestBare, bare);
        if (prog > 0 && bare > 0)
            ratios.push_back(prog / bare);
    }
    std::printf("window download, IpMode, 6144 pages, memory %s (%lld events): window %.3f s (%.1f us/page), bare UDP client %.3f s (%.1f us/page), "
                "ratio of the best runs %.2fx, median ratio of paired runs %.2fx (goal <= 1.5x)\n",
                qPrintable(windowMemory), qlonglong(lastSessionEvents), bestProgram, bestProgram * 1e6 / kPages, bestBare, bestBare * 1e6 / kPages, bestProgram / bestBare,
                median(ratios));
    std::printf("window download by the core alone (ControllerLink + page loop, no window): %.3f s (%.1f us/page), ratio of the best "
                "runs %.2fx, median ratio of paired runs %.2fx\n",
                bestCore, bestCore * 1e6 / kPages, bestCore / bestBare, median(coreRatios));
    std::fflush(stdout);
}

void silentWait()
{
    ControllerSimProcess sim;
    if (!sim.start({QStringLiteral("--listen"), kSimAddress, QStringLiteral("--silent")})) {
        std::printf("silent wait: simulator did not start: %s\n", qPrintable(sim.errorText()));
        return;
    }
    FormFixture fx;
    TForm1 &f = *fx.form;
    f.controls().RadioButton2->setChecked(true);
    f.controls().edit1->setEditText(QStringLiteral("00112233AB01"));
    f.controls().Edit4->setText(kSimAddress);
    ResponseSlot.ResponseArrived = 0;
    f.SendCommandByIp(kSimAddress, ReadPageBody(0));
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    f.WaitForResponse();
    const double wall = double(t.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    std::printf("silent wait: wall %.3f s, CPU %.4f s = %.3f%% of wall (goal <= 1%%)\n", wall, cpu,
                100.0 * cpu / wall);
    std::fflush(stdout);
}

// 196,608 lines: a full memory of events, one minute apart, with every 50th line invalid.
QStringList fullMemoryLines()
{
    QStringList lines;
    lines.reserve(196608);
    QDateTime t(QDate(2021, 1, 1), QTime(0, 0));
    for (int i = 0; i < 196608; ++i) {
        const QDate d = t.date();
        const QTime h = t.time();
        const int month = i % 50 == 49 ? 0 : d.month();
        char buf[33];
        std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X000000%06X%02X%02X0000", d.year() - 2000, month,
                      d.day(), h.hour(), h.minute(), h.second(), i & 0xFFFFFF, 2, 1);
        lines << QString::fromLatin1(buf);
        t = t.addSecs(60);
    }
    return lines;
}

inline int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The bare loop: the first 12 characters as six bytes, a calendar check, a count and the extremes.
qsizetype bareDecode(const QStringList &lines, qint64 &first, qint64 &last)
{
    qsizetype valid = 0;
    first = INT64_MAX;
    last = INT64_MIN;
    for (const QString &l : lines) {
        int b[6];
        for (int k = 0; k < 6; ++k)
            b[k] = hexDigit(l[2 * k].unicode()) * 16 + hexDigit(l[2 * k + 1].unicode());
        if (!QDate::isValid(2000 + b[0], b[1], b[2]) || b[3] > 23 || b[4] > 59 || b[5] > 59)
            continue;
        ++valid;
        const qint64 key = ((((qint64(b[0]) * 16 + b[1]) * 32 + b[2]) * 32 + b[3]) * 64 + b[4]) * 64 + b[5];
        first = std::min(first, key);
        last = std::max(last, key);
    }
    return valid;
}

void eventList(int repeats)
{
    const QStringList lines = fullMemoryLines();
    FormFixture fx;
    TForm1 &f = *fx.form;
    double firstWindow = 0, bestWindow = 1e9, bestCore = 1e9, bestBare = 1e9;
    qsizetype count = 0, bareCount = 0;
    QStringList events;
    // The RawRecordList as a session over that memory leaves it; the window's step from it
    // to the EventList is then timed again and again.
    DownloadEventList(f, lines, QStringLiteral("00112233AB01"));
    if (f.Memo3() != lines) {
        std::printf("  the session did not leave the memory's %lld records\n", qlonglong(lines.size()));
        return;
    }
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer t;
        t.start();
        f.BuildEventList();
        const double window = double(t.nsecsElapsed()) / 1e9;
        if (r == 0)
            firstWindow = window;
        bestWindow = std::min(bestWindow, window);
        count = f.Memo1().size();

        t.restart();
        BuildEventListCore(lines, events);
        bestCore = std::min(bestCore, double(t.nsecsElapsed()) / 1e9);

        qint64 first, last;
        t.restart();
        bareCount = bareDecode(lines, first, last);
        bestBare = std::min(bestBare, double(t.nsecsElapsed()) / 1e9);
        if (events.size() != bareCount || count != bareCount)
            std::printf("  counts differ: %lld, %lld, %lld\n", qlonglong(count), qlonglong(events.size()),
                        qlonglong(bareCount));
    }
    std::printf("event list: BuildEventList, %lld lines (%lld events): with the window %.1f ms (first run, list storage "
                "still to be allocated: %.1f ms), core alone %.1f ms, bare decode loop %.1f ms; ratio %.2fx with "
                "the window, %.2fx core (goal <= 2x)\n",
                qlonglong(lines.size()), qlonglong(count), bestWindow * 1e3, firstWindow * 1e3, bestCore * 1e3,
                bestBare * 1e3, bestWindow / bestBare, bestCore / bestBare);
    std::fflush(stdout);
}

// The helper alone: started on the wire's interface, then every read-page frame of a
// session written to it, each waiting for its status line. Prints the open time and the
// cost per frame (write, check, send, status); false when it did not work.
bool helperFrameCost(const QString &adapterMac)
{
    std::array<uint8_t, 4> adapterAddress{};
    ParseDottedIpv4(QString::fromLatin1(ControllerWire::ProgramIp), adapterAddress);
    std::vector<QByteArray> frames;
    for (int a = 0; a <= 12286; a += 2) {
        const int n = BuildRawFrame(QString::fromLatin1(ControllerWire::ControllerMac), adapterMac, adapterAddress,
                                    FrameCommand(ReadPageBody(a)));
        frames.emplace_back(reinterpret_cast<const char *>(RawFrameBuffer), n);
    }
    RawSendHelper helper(QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend"));
    QElapsedTimer t;
    t.start();
    if (!helper.open(QString::fromLatin1(ControllerWire::ProgramDevice))) {
        std::printf("  helper did not open: %s\n", qPrintable(helper.errorText()));
        return false;
    }
    const double openSeconds = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    for (const QByteArray &fr : frames) {
        if (helper.send(reinterpret_cast<const uint8_t *>(fr.constData()), int(fr.size())) != RawSendHelper::Result::Sent) {
            std::printf("  helper did not send: %s\n", qPrintable(helper.errorText()));
            return false;
        }
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    helper.close();
    const double closeSeconds = double(t.nsecsElapsed()) / 1e9;
    std::printf("mac download, helper alone: start+open %.1f ms, %d frames %.3f s = %.1f us/frame (write, check, send, status), "
                "end %.1f ms\n",
                openSeconds * 1e3, int(frames.size()), seconds, seconds * 1e6 / double(frames.size()), closeSeconds * 1e3);
    return true;
}

// The floor under any helper process: the same exchange as with movrel-rawsend (a frame's
// line written, a status line read back) with a child that sends nothing and checks nothing,
// just answers. Returns the cost of one round trip in seconds, or a negative number.
double processRoundTrip(int frames, int lineLength)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Only read, write and _exit here: the parent has threads.
        ::close(pair[0]);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pair[1], buffer, sizeof buffer);
            if (n <= 0)
                _exit(0);
            for (ssize_t k = 0; k < n; ++k)
                if (buffer[k] == '\n' && ::write(pair[1], "sent\n", 5) != 5)
                    _exit(1);
        }
    }
    ::close(pair[1]);
    const std::string line = std::string(size_t(lineLength), 'a') + '\n';
    QElapsedTimer t;
    t.start();
    bool ok = true;
    for (int i = 0; i < frames && ok; ++i) {
        ok = ::write(pair[0], line.data(), line.size()) == ssize_t(line.size());
        char status[5];
        size_t got = 0;
        while (ok && got < sizeof status) {
            const ssize_t n = ::read(pair[0], status + got, sizeof status - got);
            ok = n > 0;
            got += n > 0 ? size_t(n) : 0;
        }
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    ::close(pair[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return ok ? seconds / frames : -1;
}

void macDownload(int repeats)
{
    if (!HaveNetworkAdminRights()) {
        std::printf("mac download skipped: needs root for private network namespaces\n");
        return;
    }
    ControllerWire wire;
    if (!wire.setUp()) {
        std::printf("mac download skipped: %s\n", qPrintable(wire.guard.errorText()));
        return;
    }
    ControllerSimProcess sim;
    if (!sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                         QStringLiteral("--generate"), QStringLiteral("demo")})) {
        std::printf("mac download: simulator did not start: %s\n", qPrintable(sim.errorText()));
        return;
    }
    NetnsScope inside(wire.op);
    if (!inside.entered()) {
        std::printf("mac download skipped: %s\n", qPrintable(inside.errorText()));
        return;
    }
    // Asked through a socket in the program's namespace (sysfs shows the machine's own).
    std::array<uint8_t, 6> macBytes{};
    GetAdapterMac(QString::fromLatin1(ControllerWire::ProgramDevice), macBytes);
    QString adapterMac;
    for (uint8_t b : macBytes)
        adapterMac += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    // Paired: the same wire, simulator and window code, once by raw frames and once by UDP.
    double bestMac = 1e9, bestIp = 1e9, bestCoreMac = 1e9;
    std::vector<double> ratios;
    for (int r = 0; r < repeats; ++r) {
        const double mac = programSession(true, QString::fromLatin1(ControllerWire::ControllerMac), QString());
        const double ip = programSession(false, QString::fromLatin1(ControllerWire::ControllerMac),
                                         QString::fromLatin1(ControllerWire::ControllerIp));
        const double coreMac = coreSession(true, QString::fromLatin1(ControllerWire::ControllerMac), QString());
        std::printf("  run %d: MacMode %.3f s, IpMode %.3f s, MacMode core alone %.3f s\n", r + 1, mac, ip, coreMac);
        if (coreMac > 0)
            bestCoreMac = std::min(bestCoreMac, coreMac);
        if (mac > 0)
            bestMac = std::min(bestMac, mac);
        if (ip > 0)
            bestIp = std::min(bestIp, ip);
        if (mac > 0 && ip > 0)
            ratios.push_back(mac / ip);
    }
    std::printf("mac download, full session over a veth wire, 6144 pages: MacMode %.3f s (%.1f us/page), IpMode %.3f s "
                "(%.1f us/page), median ratio of paired runs %.2fx (goal <= 1.5x)\n",
                bestMac, bestMac * 1e6 / kPages, bestIp, bestIp * 1e6 / kPages, median(ratios));
    std::printf("mac download, MacMode by the core alone (ControllerLink + page loop, no window): %.3f s (%.1f us/page)\n", bestCoreMac,
                bestCoreMac * 1e6 / kPages);
    helperFrameCost(adapterMac);
    // A read-page frame is 50 bytes: 100 hex digits on its line.
    const double hop = processRoundTrip(kPages, 100);
    if (hop > 0 && bestIp < 1e9)
        std::printf("mac download, floor: one round trip to a child process that only answers (write a frame's line, read a "
                    "status line) %.1f us = %.0f%% of an IpMode page (%.1f us)\n",
                    hop * 1e6, 100.0 * hop * kPages / bestIp, bestIp * 1e6 / kPages);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless the caller chose a platform (xcb, for the accessibility client of the window download).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installCountingHandler();
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    if (argc > 3)
        windowMemory = QString::fromLatin1(argv[3]);
    const QStringList parts = argc > 2 ? QString::fromLatin1(argv[2]).split(QLatin1Char(','))
                                       : QStringList{QStringLiteral("event-list"), QStringLiteral("window-download"),
                                                     QStringLiteral("silent-wait"), QStringLiteral("mac-download")};
    for (const QString &part : parts) {
        if (part == QLatin1String("event-list")) {
            eventList(repeats);
        } else if (part == QLatin1String("window-download")) {
            windowDownload(repeats);
            windowDownloadWithAccessibilityClient(repeats);
        } else if (part == QLatin1String("silent-wait")) {
            silentWait();
        } else if (part == QLatin1String("mac-download")) {
            macDownload(repeats);
        } else {
            std::fprintf(stderr, "unknown part %s: event-list, window-download, silent-wait, mac-download\n",
                         qPrintable(part));
            return 2;
        }
    }
    return 0;
}
