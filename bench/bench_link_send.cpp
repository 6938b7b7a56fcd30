// Per-request cost of the two transports of ControllerLink, without a window: a raw frame
// (start the helper, build, send, end it) and a UDP datagram; then whole exchanges (request, answer in the ResponseSlot)
// against the controller simulator. Raw frames need root: they are sent only inside two
// private network namespaces this program creates and deletes. Without root only UDP on
// loopback is measured.
//
//   bench_link_send [requests]      (default 6144, one download's worth)
#include "link/command_packet.h"
#include "link/controller_link.h"
#include "support/controller_sim_process.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
struct Figures {
    double meanUs = 0, medianUs = 0, p99Us = 0, totalS = 0;
};

template <class F>
Figures measure(int count, F &&once)
{
    std::vector<double> us;
    us.reserve(size_t(count));
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        once(i);
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    Figures f;
    f.totalS = double(all.nsecsElapsed()) / 1e9;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    f.meanUs = sum / double(us.size());
    f.medianUs = us[us.size() / 2];
    f.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return f;
}

void print(const char *what, int count, const Figures &f)
{
    std::printf("%-44s n=%-6d mean %8.1f us  median %8.1f us  p99 %8.1f us  total %7.3f s\n", what, count, f.meanUs,
                f.medianUs, f.p99Us, f.totalS);
    std::fflush(stdout);
}

// One exchange: clear the flag, send, wait as a session waits until the answer is in.
template <class Send>
bool exchange(const ControllerLink &link, Send &&send, int page)
{
    link.slot().ResponseArrived = 0;
    send(ReadPageBody(page));
    link.waitForAnswer(5000);
    return link.slot().ResponseArrived != 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 6144;
    const bool root = HaveNetworkAdminRights();

    ControllerWire wire;
    std::unique_ptr<ControllerLink> link;
    auto openLink = [&] {
        link = std::make_unique<ControllerLink>();
        link->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
        if (!link->open())
            std::fprintf(stderr, "listener: %s\n", qPrintable(link->listenerErrorText()));
    };
    if (root) {
        if (!wire.setUp()) {
            std::fprintf(stderr, "namespaces: %s\n", qPrintable(wire.guard.errorText()));
            return 1;
        }
        // The link lives in the program's namespace: its port 7714 clashes with nobody.
        NetnsScope inside(wire.op);
        openLink();
    } else {
        std::printf("not root: raw frames skipped, UDP measured on the machine's loopback\n");
        openLink();
    }
    auto inOp = [&](auto &&body) {
        if (root) {
            NetnsScope inside(wire.op);
            body();
        } else {
            body();
        }
    };

    // UDP: a sink on 127.0.0.1:7715 drains nothing; datagrams pile up and are dropped by the kernel.
    {
        std::unique_ptr<QUdpSocket> sink;
        inOp([&] {
            sink = std::make_unique<QUdpSocket>();
            sink->bind(QHostAddress::LocalHost, 7715);
        });
        const Figures f = measure(count, [&](int i) { link->sendByIp(QStringLiteral("127.0.0.1"), ReadPageBody((2 * i) % 12288)); });
        print("UDP send (sendByIp, loopback)", count, f);
    }

    ControllerSimProcess sim;
    if (root) {
        const QString device = QString::fromLatin1(ControllerWire::ProgramDevice);
        const QString address = QString::fromLatin1(ControllerWire::ProgramIp);
        auto sendByMac = [&](const QString &mac, const QString &body) {
            if (link->sendByMac(device, address, mac, body) != ControllerLink::RawStatus::Sent)
                std::fprintf(stderr, "raw-frame send failed\n");
        };
        const QString mac = QString::fromLatin1(ControllerWire::ControllerMac);

        NetnsScope inside(wire.op);
        const Figures raw = measure(count, [&](int i) {
            sendByMac(mac, ReadPageBody((2 * i) % 12288));
            link->endRawSender(); // a send outside a session runs the helper for one frame
        });
        print("raw frame send (sendByMac, helper per frame)", count, raw);

        if (sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                            QStringLiteral("--generate"), QStringLiteral("demo")})) {
            int lost = 0;
            const Figures ex = measure(count, [&](int i) {
                lost += !exchange(*link, [&](const QString &body) { sendByMac(mac, body); }, (2 * i) % 12288);
            });
            link->endRawSender(); // a session keeps one helper for all its frames
            print("MacMode exchange (frame out, answer in slot)", count, ex);
            if (lost)
                std::printf("  %d answers missing\n", lost);
            sim.stop();
        } else {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorText()));
        }
    }

    // IpMode exchange with the simulator on loopback (in the program's namespace when root).
    {
        bool started = false;
        if (root)
            started = sim.startInNamespace(wire.op, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                                     QStringLiteral("--generate"), QStringLiteral("demo")});
        else
            started = sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--generate"),
                                 QStringLiteral("demo")});
        if (started) {
            int lost = 0;
            const Figures ex = measure(count, [&](int i) {
                lost += !exchange(*link, [&](const QString &body) { link->sendByIp(QStringLiteral("127.0.0.1"), body); },
                                  (2 * i) % 12288);
            });
            print("IpMode exchange (datagram out, answer in slot)", count, ex);
            if (lost)
                std::printf("  %d answers missing\n", lost);
            sim.stop();
        } else {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorText()));
        }
    }

    link.reset();
    return 0;
}
