// Built for Linux and for Windows from this one source, so the Wine leg can compare the two
// builds on the same controller:
//   download_export udp ADDRESS EXPORT   a download session by UDP to ADDRESS:7715 (answers on
//                                        7714) with the window's page loop; its event list is
//                                        exported to EXPORT as the window's Button6 writes it.
//                                        Prints "events N ms T"; exit status 3 when the
//                                        export is refused or fails (its text on stderr).
//   download_export export EXPORT        writes a one-line event list to EXPORT as Button6 does
//                                        (exit status 3 when refused or failed).
//   download_export mac DEVICE ADDRESS ADAPTER_MAC CONTROLLER_MAC FRAMES
//                                        MacMode: the read-page requests of pages 0000-000A and
//                                        a test signal handed to the raw-frame transport. On
//                                        Windows they go through Wpcap.dll as the program
//                                        sends them; on Linux the frames the program builds
//                                        for the same adapter are written to FRAMES, one line
//                                        of hex each, for comparison with what Wpcap.dll got.
#include "base/movrel_error.h"
#include "download/event_records.h"
#include "download/export_file.h"
#include "download/page_loop.h"
#include "link/command_packet.h"
#include "link/controller_link.h"
#include "link/hex.h"
#include "link/raw_frame.h"
#include "link/u_libpcap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

namespace {

int Udp(const QString &address, const QString &exportPath)
{
    ControllerLink link;
    if (!link.open()) {
        std::fprintf(stderr, "listener: %s\n", qPrintable(link.listenerErrorText()));
        return 2;
    }
    PageLoop loop;
    loop.controller = QStringLiteral("00112233AB01");
    loop.send = [&](const QString &body) { link.sendByIp(address, body); };
    loop.wait = [&] { link.waitForAnswer(5000); };
    loop.waitAtMost = [&](int milliseconds) { link.waitForAnswer(milliseconds); };
    QStringList records;
    QElapsedTimer clock;
    clock.start();
    PageLoopResult result;
    {
        const ControllerLink::Session session(link);
        result = RunPageLoop(loop, link.slot(), records);
    }
    const qint64 ms = clock.elapsed();
    if (result.outcome != PageLoopResult::Outcome::Completed) {
        std::fprintf(stderr, "no answer to page %d\n", result.failedPage);
        return 1;
    }
    const EventListResult list = BuildEventListCore(records);
    try {
        WriteEventListFile(exportPath, list.events);
    } catch (const MovrelError &e) {
        std::fprintf(stderr, "%s\n%s\n", e.text().toUtf8().constData(), e.detail().toUtf8().constData());
        return 3;
    }
    std::printf("events %lld ms %lld\n", static_cast<long long>(list.events.size()), static_cast<long long>(ms));
    return 0;
}

QStringList Bodies()
{
    QStringList bodies;
    for (int page = 0; page <= 0x000A; page += 2)
        bodies << ReadPageBody(page);
    bodies << TestSignalBody;
    return bodies;
}

int Mac(const QStringList &a)
{
    const QString device = a.at(0), address = a.at(1), adapterMac = a.at(2), controller = a.at(3), frames = a.at(4);
    if (!QString::fromLocal8Bit(qgetenv("MOVREL_BUILD_FRAMES_ONLY")).isEmpty()) {
        // The frames as the program builds them for this adapter.
        std::array<uint8_t, 4> adapterAddress{};
        if (!ParseDottedIpv4(address, adapterAddress))
            return 2;
        QFile out(frames);
        if (!out.open(QIODevice::WriteOnly))
            return 2;
        for (const QString &body : Bodies()) {
            const int length = BuildRawFrame(controller, adapterMac, adapterAddress, FrameCommand(body));
            out.write(QByteArray(reinterpret_cast<const char *>(RawFrameBuffer), length).toHex().toUpper() + '\n');
        }
        return 0;
    }
    u_LibpCap::Load();
    ControllerLink link;
    link.openSender();
    for (const QString &body : Bodies()) {
        const ControllerLink::RawStatus status = link.sendByMac(device, address, controller, body);
        if (status != ControllerLink::RawStatus::Sent) {
            std::fprintf(stderr, "%s\n", qPrintable(ControllerLink::rawStatusText(status, address)));
            return 1;
        }
    }
    link.endRawSender();
    u_LibpCap::Unload();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    if (a.size() == 3 && a.at(0) == QLatin1String("udp"))
        return Udp(a.at(1), a.at(2));
    if (a.size() == 2 && a.at(0) == QLatin1String("export")) {
        try {
            WriteEventListFile(a.at(1), QStringList{QStringLiteral("1A0C1408000000000000000101110200")});
        } catch (const MovrelError &e) {
            std::fprintf(stderr, "%s\n%s\n", e.text().toUtf8().constData(), e.detail().toUtf8().constData());
            return 3;
        }
        return 0;
    }
    if (a.size() == 6 && a.at(0) == QLatin1String("mac"))
        return Mac(a.mid(1));
    std::fprintf(stderr, "usage: download_export udp ADDRESS EXPORT | export EXPORT | mac DEVICE ADDRESS ADAPTER_MAC CONTROLLER_MAC FRAMES\n");
    return 2;
}
