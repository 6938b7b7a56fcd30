// movrel-rawsend, the helper that alone sends raw frames: what it accepts from its input,
// what it loads, which capabilities it and the window program hold, and when the window
// ends it. Frames go out on a veth wire between two private namespaces, to the simulator.
#include "app/tform1.h"
#include "link/adapter_mac.h"
#include "link/command_packet.h"
#include "link/raw_frame.h"
#include "support/controller_sim_process.h"
#include "site/registry.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The helper binary in the build tree, whose folder MOVREL_BINARY_DIR gives at build time.
QString helperPath()
{
    return QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
}

// The test library planted under the names below; whether it was loaded is read from the file
// named by MOVREL_MARK.
QString markerLibrary()
{
    return QStringLiteral(MOVREL_BINARY_DIR "/tests/libmovrel_test_marker.so");
}

// Converts any Latin-1 C string, device names and addresses as well as MACs.
QString mac(const char *text)
{
    return QString::fromLatin1(text);
}

// The frame the program builds on the wire's program end for this command body.
QByteArray programFrame(const QString &body)
{
    // GetAdapterMac returns an empty string on success, so any text means the MAC could not be
    // read and no frame is built. The calling thread must already be in the program's namespace,
    // where the device exists.
    std::array<uint8_t, 6> adapter{};
    if (!GetAdapterMac(mac(ControllerWire::ProgramDevice), adapter).isEmpty())
        return {};
    QString adapterText;
    for (uint8_t b : adapter)
        adapterText += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    std::array<uint8_t, 4> address{};
    ParseDottedIpv4(mac(ControllerWire::ProgramIp), address);
    const int n = BuildRawFrame(mac(ControllerWire::ControllerMac), adapterText, address, FrameCommand(body));
    // The frame is copied out of RawFrameBuffer at once, because the next build overwrites it.
    return QByteArray(reinterpret_cast<const char *>(RawFrameBuffer), n);
}

// Returns the complement of the folded sum, the value a checksum field holds, so the field must be
// zero while it is summed; an odd last byte is the high half of a word.
uint16_t checksum(const QByteArray &bytes)
{
    uint32_t sum = 0;
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        sum += (uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]);
    if (bytes.size() % 2)
        sum += uint8_t(bytes.back()) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Writes big-endian, the byte order of IPv4 and UDP fields.
void put16(QByteArray &f, int at, uint16_t v)
{
    f[at] = char(v >> 8);
    f[at + 1] = char(v & 0xFF);
}

// After an edit: both checksums right again, so only the edited field differs.
QByteArray withChecksums(QByteArray f)
{
    // n is the payload length after the 42 header bytes. The UDP length in the pseudo-header is 8
    // + n, computed from the frame size rather than read from the frame. Each field is zeroed
    // before it is summed, so its old value cannot count.
    const int n = f.size() - 42;
    put16(f, 24, 0);
    put16(f, 24, checksum(f.mid(14, 20)));
    put16(f, 40, 0);
    QByteArray pseudo = f.mid(26, 8) + QByteArray::fromHex("0011");
    pseudo += char((8 + n) >> 8);
    pseudo += char((8 + n) & 0xFF);
    put16(f, 40, checksum(pseudo + f.mid(34)));
    return f;
}

// The helper processes that are children of this test program.
QList<qint64> helperChildren()
{
    QList<qint64> found;
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // The command name sits in parentheses and may itself hold spaces or ')', so the last ')'
        // ends it. After ") " come the state and then the parent pid, which is rest[1].
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QString comm = text.mid(text.indexOf(QLatin1Char('(')) + 1, close - text.indexOf(QLatin1Char('(')) - 1);
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        // Only direct children named movrel-rawsend count.
        if (comm == QLatin1String("movrel-rawsend") && rest.size() > 1 && rest[1] == self)
            found << pid;
    }
    return found;
}

bool processExists(qint64 pid)
{
    // A pid of 0 means no helper was recorded; otherwise the process counts as present while its
    // /proc entry exists.
    return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

QString statusField(const QString &file, const char *field)
{
    // Returns the text after `field` on the first line that starts with it, trimmed, or an empty
    // string when the file cannot be read or has no such line; for "CapEff:" that is sixteen hex
    // digits, all zero when the process holds no effective capability.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return QString::fromLatin1(line.mid(qstrlen(field))).trimmed();
    return {};
}

// The wire with the simulator at the controller's end, the calling thread at the program's.
struct Wire {
    // Members are destroyed in reverse order, so `inside` leaves the program's namespace before
    // the simulator stops and the wire is taken down.
    ControllerWire wire;
    ControllerSimProcess sim;
    std::unique_ptr<NetnsScope> inside;
    bool setUp(QString &error, const QStringList &simOptions = {})
    {
        if (!wire.setUp()) {
            error = wire.guard.errorText();
            return false;
        }
        // The simulator starts in the controller's namespace before this thread enters the
        // program's; extra options come after --listen and --generate demo.
        if (!sim.startInNamespace(wire.ctl, QStringList{QStringLiteral("--listen"), mac(ControllerWire::ControllerIp),
                                                        QStringLiteral("--generate"), QStringLiteral("demo")}
                                                + simOptions)) {
            error = sim.errorText();
            return false;
        }
        inside = std::make_unique<NetnsScope>(wire.op);
        // error is filled even on success with whatever the scope reports; callers go by the
        // return value.
        error = inside->errorText();
        return inside->entered();
    }
};

// A copy of the helper with cap_net_raw+ep in a folder an ordinary user may enter, or the
// reason why there can be none.
QString capableHelperCopy(const QTemporaryDir &dir, QString &skip)
{
    // Both setcap and setpriv's switch to another user need root.
    if (geteuid() != 0) {
        skip = QStringLiteral("needs root to set a file capability and to run as an ordinary user");
        return {};
    }
    // Others get read and enter rights, so the user nobody can reach the helper inside this
    // folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString copy = dir.filePath(QStringLiteral("movrel-rawsend"));
    if (!QFile::copy(helperPath(), copy)) {
        skip = QStringLiteral("cannot copy the helper");
        return {};
    }
    QProcess setcap;
    // cap_net_raw+ep puts the raw-socket capability in the file's permitted and effective sets, so
    // any process that executes the copy holds it from the start.
    setcap.start(QStringLiteral("setcap"), {QStringLiteral("cap_net_raw+ep"), copy});
    // waitForStarted fails when setcap cannot be run at all.
    if (!setcap.waitForStarted()) {
        skip = QStringLiteral("setcap is not installed (package libcap2-bin)");
        return {};
    }
    setcap.waitForFinished();
    if (setcap.exitCode() != 0) {
        skip = QStringLiteral("the file system refuses file capabilities: ")
               + QString::fromLocal8Bit(setcap.readAllStandardError()).trimmed();
        return {};
    }
    return copy;
}

// `program arguments` as the user nobody, with no capability of ours and only `environment`
// (set by env(1) after the switch, so that setpriv itself runs with none of it).
void startAsNobody(QProcess &p, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment)
{
    // setpriv runs with PATH alone; env -i then clears everything and sets exactly `environment`
    // for the program.
    QProcessEnvironment plain;
    plain.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    p.setProcessEnvironment(plain);
    // --inh-caps=-all empties the inheritable set, so any capability the program holds can come
    // only from its own file.
    QStringList command{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                        QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"),
                        QStringLiteral("/usr/bin/env"), QStringLiteral("-i")};
    for (const QString &key : environment.keys())
        command << key + QLatin1Char('=') + environment.value(key);
    // The command list is extended in place: the setpriv options, env and its variables, then the
    // program and its arguments.
    p.start(QStringLiteral("setpriv"), command << program << arguments);
}

QProcessEnvironment hostileVariables(const QString &folder, const QString &mark)
{
    // Each variable points a program at `folder` in another way: the dynamic loader's preload and
    // search path, Qt's plugin path and its generic plugin, and the FIREBIRD folder with its
    // plugins.conf; MOVREL_MARK names the file where a load is recorded.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("LD_PRELOAD"), markerLibrary());
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), folder);
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), folder);
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("marker"));
    env.insert(QStringLiteral("FIREBIRD"), folder);
    env.insert(QStringLiteral("MOVREL_MARK"), mark);
    // A sanitizer build of the window refuses any preload; this lets it start all the same.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
    return env;
}

// Plants the marker where each variable would make a program look.
void plantMarkers(const QString &folder)
{
    // The same library under each name that the loader, the Firebird client and Qt might look up
    // in this folder.
    for (const char *name : {"libpcap.so.0.8", "libfbclient.so.2", "libfbclient.so", "libEngine12.so"})
        QFile::copy(markerLibrary(), folder + QLatin1Char('/') + QLatin1String(name));
    QDir(folder).mkpath(QStringLiteral("generic"));
    QDir(folder).mkpath(QStringLiteral("platforms"));
    QFile::copy(markerLibrary(), folder + QStringLiteral("/generic/libmarker.so"));
    QFile::copy(markerLibrary(), folder + QStringLiteral("/platforms/libqoffscreen.so"));
    QFile conf(folder + QStringLiteral("/plugins.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write("Plugin = Engine12 {\n  Filename = " + (folder + QStringLiteral("/libEngine12.so")).toLocal8Bit()
                   + "\n}\n");
    // 0x7777 sets every read, write and execute flag of QFile::Permissions, so the user nobody can
    // create the mark file inside the folder.
    QFile::setPermissions(folder, QFile::Permissions(0x7777));
}

QByteArray readLine(QProcess &p, int timeoutMs = 5000)
{
    // The timeout covers the whole wait. waitForReadyRead returning false, whether the time ran
    // out or the process ended, stops the loop, and any partial text is returned so that a failed
    // comparison shows it.
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < timeoutMs)
        if (!p.waitForReadyRead(int(timeoutMs - t.elapsed())))
            break;
    return p.canReadLine() ? p.readLine().trimmed() : p.readAll().trimmed();
}

} // namespace

class TestRawSendHelper : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Every slot builds namespaces, so each is skipped without root.
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        QVERIFY(QFile::exists(helperPath()));
    }

    // Each line the program could be made to write, and the helper's exact answer.
    void inputs_data()
    {
        // `kind` picks the edit made to a valid read-page frame, and `status` is the helper's
        // exact reply line. `ends` says whether the helper exits after that line, and `simSees` is
        // the kind the simulator should log for the edited frame, empty when nothing may reach it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("simSees");
        QTest::newRow("read-page frame") << "read" << QByteArray("sent") << false << "read:0x0000";
        QTest::newRow("test-signal frame") << "test" << QByteArray("sent") << false << "test";
        QTest::newRow("another UDP port") << "port" << QByteArray("refused UDP destination port is not 7715") << false
                                          << "";
        QTest::newRow("another command") << "command"
                                         << QByteArray("refused command is neither read-page nor test-signal") << false
                                         << "";
        QTest::newRow("TCP") << "tcp" << QByteArray("refused not UDP") << false << "";
        QTest::newRow("another source MAC") << "source" << QByteArray("refused Ethernet source is not this interface")
                                            << false << "";
        QTest::newRow("another destination IP")
            << "dest" << QByteArray("refused IPv4 destination does not belong to the controller's MAC") << false << "";
        QTest::newRow("truncated") << "truncated" << QByteArray("refused wrong frame length") << false << "";
        QTest::newRow("one byte more") << "longer" << QByteArray("refused wrong frame length") << false << "";
        QTest::newRow("junk") << "junk" << QByteArray("refused malformed input") << true << "";
        QTest::newRow("empty line") << "empty" << QByteArray("refused malformed input") << true << "";
    }
    void inputs()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, status);
        QFETCH(bool, ends);
        QFETCH(QString, simSees);
        Wire w;
        QString error;
        QVERIFY2(w.setUp(error), qPrintable(error));
        // The program's own frame for page 0: 42 header bytes and an 8-byte packet.
        const QByteArray read = programFrame(ReadPageBody(0));
        QCOMPARE(read.size(), 50);
        // Offsets: 36 is the UDP destination port, 23 the IPv4 protocol (6 is TCP), 33 the last
        // byte of the destination address and 11 the last byte of the source MAC. The Ethernet
        // header is under no checksum, so the source edit needs no recomputing.
        QByteArray f = read;
        // The command byte at 45 goes from DA to DB; raising it by one lowers the packet's
        // ChecksumByte at 49 by one, so only the command is foreign. The truncated and longer
        // frames keep their old checksums, and only their length is wrong.
        if (kind == QLatin1String("test"))
            f = programFrame(TestSignalBody);
        else if (kind == QLatin1String("port"))
            put16(f, 36, 7716), f = withChecksums(f);
        else if (kind == QLatin1String("command"))
            f[45] = char(0xDB), f[49] = char(uint8_t(f[49]) - 1), f = withChecksums(f);
        else if (kind == QLatin1String("tcp"))
            f[23] = 6, f = withChecksums(f);
        else if (kind == QLatin1String("source"))
            f[11] = char(uint8_t(f[11]) ^ 1);
        else if (kind == QLatin1String("dest"))
            f[33] = char(uint8_t(f[33]) ^ 1), f = withChecksums(f);
        else if (kind == QLatin1String("truncated"))
            f.chop(1);
        else if (kind == QLatin1String("longer"))
            f += '\0';
        // Frames travel as lower-case hex text, one frame per line.
        QByteArray line = f.toHex() + '\n';
        if (kind == QLatin1String("junk"))
            line = "hello, controller\n";
        else if (kind == QLatin1String("empty"))
            line = "\n";

        QProcess helper;
        // The empty environment makes the helper run with no variables at all.
        helper.setProcessEnvironment(QProcessEnvironment());
        helper.start(helperPath(), {mac(ControllerWire::ProgramDevice)});
        QVERIFY(helper.waitForStarted());
        // The helper says "opened" once the interface is open, then answers each line with one
        // status line.
        QCOMPARE(readLine(helper), QByteArray("opened"));
        helper.write(line);
        QCOMPARE(readLine(helper), status);
        if (ends) {
            QVERIFY(helper.waitForFinished(3000));
        } else {
            // Still serving: the program's own frame goes out after whatever came before.
            helper.write(read.toHex() + '\n');
            QCOMPARE(readLine(helper), QByteArray("sent"));
            // Closing its input ends the helper with exit code 0.
            helper.closeWriteChannel();
            QVERIFY(helper.waitForFinished(3000));
            QCOMPARE(helper.exitCode(), 0);
        }
        // What reached the controller: exactly the frames sent.
        QStringList expected;
        if (!simSees.isEmpty())
            expected << simSees;
        if (!ends)
            expected << QStringLiteral("read:0x0000");
        QStringList seen;
        // The simulator logs the kind of each frame; comparing the whole list in order shows that
        // exactly these frames arrived.
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                seen.clear();
                for (const ControllerSimLogEntry &e : w.sim.logEntries())
                    seen << e.kind;
                return seen;
            }(),
            expected, 3000);
        // A short wait catches any frame arriving late, beyond those expected.
        QTest::qWait(200);
        QCOMPARE(w.sim.logEntries().size(), expected.size());
    }

    void openFailures()
    {
        Wire w;
        QString error;
        QVERIFY2(w.setUp(error), qPrintable(error));
        // A device that does not exist, "any", no argument and two arguments must each end the
        // helper with an "open-failed " reply and a nonzero exit code.
        for (const QStringList &arguments : {QStringList{QStringLiteral("mvl-none0")}, QStringList{QStringLiteral("any")},
                                             QStringList{}, QStringList{QStringLiteral("lo"), QStringLiteral("x")}}) {
            QProcess helper;
            helper.start(helperPath(), arguments);
            QVERIFY(helper.waitForFinished(5000));
            QVERIFY2(helper.readAllStandardOutput().startsWith("open-failed "), qPrintable(arguments.join(' ')));
            QVERIFY(helper.exitCode() != 0);
        }
    }

    // With the capability on its file and started by an ordinary user with every variable and
    // file that made the window program load foreign code, the helper loads none of it, holds
    // no capability once the interface is open, and still sends.
    void hostileEnvironment()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString skip;
        const QString helper = capableHelperCopy(dir, skip);
        if (helper.isEmpty())
            QSKIP(qPrintable(skip));
        const QString bait = dir.filePath(QStringLiteral("bait"));
        QVERIFY(QDir().mkpath(bait));
        plantMarkers(bait);
        plantMarkers(dir.path()); // a library beside the helper, too
        const QString mark = bait + QStringLiteral("/mark");

        // The marker works: an ordinary program started this way does load it.
        QProcess control;
        // /bin/true has no file capability, so the loader honours LD_PRELOAD and the marker leaves
        // its mark; without this check, the helper leaving no mark would prove nothing.
        startAsNobody(control, QStringLiteral("/bin/true"), {}, hostileVariables(bait, mark));
        QVERIFY(control.waitForFinished(5000));
        QVERIFY2(QFile::exists(mark), "the marker library was not loaded by an ordinary program");
        // Removed so the helper's run starts with no mark.
        QFile::remove(mark);

        Wire w;
        QString error;
        QVERIFY2(w.setUp(error), qPrintable(error));
        QProcess p;
        startAsNobody(p, helper, {mac(ControllerWire::ProgramDevice)}, hostileVariables(bait, mark));
        QVERIFY(p.waitForStarted());
        QCOMPARE(readLine(p), QByteArray("opened"));
        const QString pid = QString::number(p.processId());
        // setpriv and env exec the helper in the same process.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(), helper);
        // With both sets empty after "opened", the helper has given up cap_net_raw, and the send
        // below shows that what it opened still works.
        QCOMPARE(statusField(QStringLiteral("/proc/%1/status").arg(pid), "CapEff:"), QStringLiteral("0000000000000000"));
        QCOMPARE(statusField(QStringLiteral("/proc/%1/status").arg(pid), "CapPrm:"), QStringLiteral("0000000000000000"));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // The maps file lists every file mapped into the helper; none may come from its own
        // folder, the bait folder, the marker, Qt 6 or the Firebird client.
        QVERIFY(!mapped.contains((dir.path() + QStringLiteral("/lib")).toLocal8Bit()));
        QVERIFY(!mapped.contains(bait.toLocal8Bit()));
        QVERIFY(!mapped.contains("marker"));
        QVERIFY(!mapped.contains("Qt6"));
        QVERIFY(!mapped.contains("fbclient"));
        p.write(programFrame(ReadPageBody(0)).toHex() + '\n');
        QCOMPARE(readLine(p), QByteArray("sent"));
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(3000));
        // This is checked after the helper has exited, so a load during shutdown would be caught
        // too.
        QVERIFY2(!QFile::exists(mark), "the helper loaded the marker library");
        QTRY_COMPARE_WITH_TIMEOUT(w.sim.logEntries().size(), 1, 3000);
    }

    // The window program as an ordinary user, with the same variables and Qt's plugin options,
    // while the helper's file has the capability: its own process holds none, and a whole
    // MacMode session still completes.
    void windowProgramHoldsNoCapability()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString skip;
        const QString helper = capableHelperCopy(dir, skip);
        if (helper.isEmpty())
            QSKIP(qPrintable(skip));
        const QString bait = dir.filePath(QStringLiteral("bait"));
        QVERIFY(QDir().mkpath(bait));
        plantMarkers(bait);
        const QString mark = bait + QStringLiteral("/mark");
        Wire w;
        QString error;
        QVERIFY2(w.setUp(error), qPrintable(error));
        QProcessEnvironment env = hostileVariables(bait, mark);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // TMPDIR points at the bait folder, which anyone may write.
        env.insert(QStringLiteral("TMPDIR"), bait);
        QProcess window;
        // Merged channels put everything the child prints into one stream for the checks below.
        window.setProcessChannelMode(QProcess::MergedChannels);
        // The test binary itself is the window program: main hands --window-child to windowChild,
        // argv[2] is the helper, and the Qt options after it go to QApplication.
        startAsNobody(window, QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--window-child"), helper, QStringLiteral("-platformpluginpath"), bait,
                       QStringLiteral("-platform"), QStringLiteral("offscreen")},
                      env);
        // A whole session reads every page, so the wait is long.
        QVERIFY(window.waitForFinished(60000));
        const QByteArray out = window.readAll();
        QVERIFY2(out.contains("CapEff: 0000000000000000"), out.constData());
        QVERIFY2(out.contains("session: completed, boxes: 0"), out.constData());
        QCOMPARE(window.exitCode(), 0);
        // 6144 page reads make a whole session.
        QCOMPARE(w.sim.logEntries().size(), 6144);
        // Whatever the variables made the window load ran without a capability.
        QFile marks(mark);
        // If there is no mark file, nothing loaded the marker; each line is one load, and each
        // must report an empty effective set.
        if (marks.open(QIODevice::ReadOnly))
            for (const QByteArray &line : marks.readAll().split('\n'))
                if (!line.isEmpty())
                    QCOMPARE(line, QByteArray("loaded CapEff:\t0000000000000000"));
    }

    // However the session ends, no helper is left behind, and one that a change of interface
    // or mode makes useless ends at once.
    void helperLife_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("simOptions");
        // The texts of the message boxes, in the order they appear.
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("completed") << "" << QStringList{} << QStringList{};
        QTest::newRow("no answer") << "" << QStringList{QStringLiteral("--silent")}
                                   << QStringList{QStringLiteral("Контроллер не отвечает")};
        QTest::newRow("send failure mid-session")
            << "unplug" << QStringList{}
            << QStringList{QStringLiteral("Ошибка отправки пакета! Номер ошибки: 7734"),
                           QStringLiteral("Ошибка открытия сетевого интерфейса!"),
                           QStringLiteral("Контроллер не отвечает")};
        QTest::newRow("interface changed mid-session")
            << "interface" << QStringList{}
            << QStringList{QStringLiteral("Ошибка отправки пакета! Номер ошибки: 7752"),
                           QStringLiteral("Ошибка отправки пакета! Номер ошибки: 7752"),
                           QStringLiteral("Контроллер не отвечает")};
        QTest::newRow("mode changed mid-session") << "mode" << QStringList{} << QStringList{};
        QTest::newRow("window closed mid-session") << "close" << QStringList{} << QStringList{};
    }
    void helperLife()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, simOptions);
        QFETCH(QStringList, boxes);
        Wire w;
        QString error;
        QVERIFY2(w.setUp(error, simOptions), qPrintable(error));
        auto fx = std::make_unique<FormFixture>();
        TForm1 &f = *fx->form;
        // A short wait for answers keeps the silent and failure rows quick.
        f.setResponseWaitForTests(300);
        QString why;
        // A second interface (lo) gives row 1 for the mid-session change of interface.
        QVERIFY2(StartUp(*fx, {DeviceWithAddress(mac(ControllerWire::ProgramDevice), mac(ControllerWire::ProgramIp)),
                               DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))},
                         {}, &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, mac(ControllerWire::ProgramIp)));
        TypeMac(f, mac(ControllerWire::ControllerMac));
        // Typing the MAC fills in the controller's address.
        QCOMPARE(f.controls().Edit4->text(), mac(ControllerWire::ControllerIp));
        ModalAnswerer answerer;

        qint64 helperBefore = 0;
        bool helperEndedAtOnce = false;
        bool done = false;
        QTimer watch;
        // The timer can fire only while Button2's session turns the event loop. It acts once, when
        // the progress bar reaches 400 and no box is open, and only for rows that have an event.
        watch.setInterval(2);
        connect(&watch, &QTimer::timeout, &f, [&] {
            if (done || event.isEmpty() || f.controls().ProgressBar1->value() < 400 || QApplication::activeModalWidget())
                return;
            done = true;
            // The helper running at that moment, looked for again after the change.
            helperBefore = f.rawSenderProcessId();
            if (event == QLatin1String("unplug")) {
                w.wire.guard.ip({QStringLiteral("-n"), w.wire.op, QStringLiteral("link"), QStringLiteral("set"),
                                 mac(ControllerWire::ProgramDevice), QStringLiteral("down")});
                helperEndedAtOnce = true; // it ends at the failed send: checked after the session
                return;
            }
            if (event == QLatin1String("interface")) {
                if (!PickFromList(f.controls().ComboBox1, 1))
                    return; // helperEndedAtOnce stays false, and the test fails below
            } else if (event == QLatin1String("mode")) {
                CLICK_ON(f.controls().RadioButton2);
            } else if (event == QLatin1String("close")) {
                f.close();
                helperEndedAtOnce = true; // the session goes on: checked after it
                return;
            }
            // This is checked inside the same callback, so for interface and mode changes the
            // helper must be gone by the time the change returns.
            helperEndedAtOnce = !processExists(helperBefore);
        });
        watch.start();

        CLICK_ON(f.controls().Button2);
        watch.stop();

        QCOMPARE(answerer.texts(), boxes);
        // No movrel-rawsend child remains, whichever way the session ended.
        QCOMPARE(helperChildren(), QList<qint64>());
        if (!event.isEmpty()) {
            QVERIFY(done);
            QVERIFY(helperBefore > 0);
            QVERIFY(helperEndedAtOnce);
            QVERIFY(!processExists(helperBefore));
        }
        if (event == QLatin1String("close")) {
            QTRY_VERIFY(!f.isVisible());
            // Memo3 is filled although the window was closed mid-session.
            QCOMPARE(f.Memo3().isEmpty(), false);
        }
        if (event.isEmpty() && boxes.isEmpty())
            QCOMPARE(w.sim.logEntries().size(), 6144);
        fx.reset();
        // Destroying the fixture leaves no helper either.
        QCOMPARE(helperChildren(), QList<qint64>());
    }

    // The test signal runs the helper for its one frame.
    void testSignalRunsItOnce()
    {
        Wire w;
        QString error;
        QVERIFY2(w.setUp(error), qPrintable(error));
        FormFixture fx;
        TForm1 &f = *fx.form;
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(mac(ControllerWire::ProgramDevice), mac(ControllerWire::ProgramIp))}, {}, &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, mac(ControllerWire::ProgramIp)));
        TypeMac(f, mac(ControllerWire::ControllerMac));
        ModalAnswerer answerer;
        CLICK_ON(f.controls().Button4);
        QCOMPARE(answerer.texts(), QStringList());
        // No recorded helper and no child after the click: the helper started for the one frame
        // has already ended.
        QCOMPARE(f.rawSenderProcessId(), qint64(0));
        QCOMPARE(helperChildren(), QList<qint64>());
        QTRY_COMPARE_WITH_TIMEOUT(w.sim.logEntries().size(), 1, 3000);
        QCOMPARE(w.sim.logEntries().first().kind, QStringLiteral("test"));
    }

    // No helper file beside the program: the box of an interface that cannot be opened.
    void missingHelper()
    {
        Wire w;
        QString error;
        QVERIFY2(w.setUp(error), qPrintable(error));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // A path in the fixture's folder, where no helper file exists.
        f.rawSendHelperPath = fx.folder() + QStringLiteral("movrel-rawsend");
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(mac(ControllerWire::ProgramDevice), mac(ControllerWire::ProgramIp))}, {}, &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, mac(ControllerWire::ProgramIp)));
        TypeMac(f, mac(ControllerWire::ControllerMac));
        ModalAnswerer answerer;
        CLICK_ON(f.controls().Button4);
        // A missing helper is reported like an interface that cannot be opened.
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Ошибка открытия сетевого интерфейса!")});
        QTest::qWait(200);
        QVERIFY(w.sim.logEntries().isEmpty());
    }
};

// The window side of windowProgramHoldsNoCapability: a real window, run as the user and
// with the options the test gives, downloads by MacMode through the helper it is given.
static int windowChild(int argc, char **argv)
{
    QApplication app(argc, argv); // parses -platformpluginpath and -platform
    // The effective set before the session; the parent looks for this line with all zeros.
    std::printf("%s\n", qPrintable(QStringLiteral("CapEff: ") + statusField(QStringLiteral("/proc/self/status"), "CapEff:")));
    // The site in a folder of its own under /tmp: the temporary folder this run is given is
    // one that anyone may write, where start-up uses no site.
    FormFixture fx(KeyVariant::EightByte, QStringLiteral("/tmp/movrel-window-child-XXXXXX"));
    TForm1 &f = *fx.form;
    // argv[1] and argv[2] come before the Qt options, so QApplication's removal of the options it
    // parsed leaves argv[2] as the helper path.
    f.rawSendHelperPath = QString::fromLocal8Bit(argv[2]);
    // Start-up lists the interface; this user reaches no database, so start-up ends at that
    // step with its box, answered here: the interface list is what the session needs.
    f.captureDeviceSource = [] {
        return std::optional<QList<CaptureDevice>>(
            {DeviceWithAddress(mac(ControllerWire::ProgramDevice), mac(ControllerWire::ProgramIp))});
    };
    f.registry = std::make_shared<FixedRegistry>();
    {
        // Start-up's box about the unreachable database is answered inside this block, and this
        // answerer is gone before the session begins.
        ModalAnswerer startUp;
        f.FormCreate();
    }
    if (!UseMacMode(f, mac(ControllerWire::ProgramIp))) {
        std::printf("start-up: no interface row to pick\n");
        return 1;
    }
    TypeMac(f, mac(ControllerWire::ControllerMac));
    ModalAnswerer answerer;
    // A non-empty reply says why the session did not start.
    if (const QString why = ClickOn(f.controls().Button2); !why.isEmpty()) {
        std::printf("session: not started: %s\n", qPrintable(why));
        return 1;
    }
    const bool completed = f.controls().ProgressBar1->value() == 0x2FFE && !f.Memo3().isEmpty();
    // The parent looks for "completed, boxes: 0" in this line.
    std::printf("session: %s, boxes: %d %s\n", completed ? "completed" : "not completed", int(answerer.boxes.size()),
                qPrintable(answerer.texts().join(QLatin1String(" | "))));
    std::printf("%s\n", qPrintable(QStringLiteral("CapEff: ") + statusField(QStringLiteral("/proc/self/status"), "CapEff:")));
    // Flushed here so that the lines reach the merged channel the parent reads.
    std::fflush(stdout);
    return completed && answerer.boxes.isEmpty() ? 0 : 1;
}

int main(int argc, char **argv)
{
    // The child run is chosen before any QApplication exists, because windowChild builds its own
    // with the options it was given.
    if (argc > 2 && qstrcmp(argv[1], "--window-child") == 0)
        return windowChild(argc, argv);
    QApplication app(argc, argv);
    TestRawSendHelper test;
    // QTest gets the same arguments, so slots can still be chosen on the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_raw_send_helper.moc"
