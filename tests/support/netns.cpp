/*
 * Sets up Linux network namespaces for tests, running the ip command for some steps and calling
 * unshare and setns directly for others. UsePrivateLoopback moves the process into a new namespace
 * and raises its loopback with ioctl. NetnsGuard creates uniquely named namespaces through ip,
 * remembers them, and deletes them newest first when destroyed. ControllerWire uses one guard to
 * build two namespaces joined by a veth pair, with addresses on both ends. NetnsScope switches the
 * calling thread into a namespace, found by name or given as an open file, and switches back to
 * the saved one on destruction.
 */
#include "netns.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

namespace {
// Counter appended to every namespace name. It is atomic so threads calling create at the same
// moment still get distinct numbers, and the pid in the name keeps two test processes apart.
std::atomic<int> g_serial{0};

QString ipProgram()
{
    // Looks only in these system directories, not in PATH. An empty result means ip is missing,
    // which makes HaveNetworkAdminRights and NetnsGuard::ip fail.
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Reads the effective capability mask from the CapEff line as hexadecimal and tests one bit. An
// unreadable file, a missing line or an unparsable value all count as not having the capability.
bool hasCapability(int bit)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // /proc files report size 0: read them whole rather than line by line up to atEnd().
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            // mid(7) drops the seven characters of "CapEff:". For example, a mask ending in hex
            // 1000 has bit 12 set.
            const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (caps >> bit) & 1;
        }
    }
    return false;
}
} // namespace

bool HaveNetworkAdminRights()
{
    constexpr int kCapNetAdmin = 12;
    constexpr int kCapSysAdmin = 21;
    // Both capabilities and the ip program are required, since the namespaces are made with ip and
    // joined with setns.
    return hasCapability(kCapNetAdmin) && hasCapability(kCapSysAdmin) && !ipProgram().isEmpty();
}

bool UsePrivateLoopback(QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!HaveNetworkAdminRights())
        return fail(QStringLiteral("no CAP_NET_ADMIN/CAP_SYS_ADMIN"));
    // From here on the calling thread is in the new namespace, even if raising loopback below
    // fails. Only the rights check above returns with nothing changed.
    if (::unshare(CLONE_NEWNET) != 0)
        return fail(QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // A fresh namespace has only a loopback that is down. Its flags are read, IFF_UP is added and
    // they are written back, so the other flags are kept.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        up = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    // errno is taken before close so that close cannot replace the cause. It is used only when up
    // is false.
    const QString why = QString::fromLocal8Bit(strerror(errno));
    if (s >= 0)
        ::close(s);
    return up || fail(QStringLiteral("loopback up: %1").arg(why));
}

NetnsGuard::~NetnsGuard()
{
    deleteAll();
}

bool NetnsGuard::ip(const QStringList &arguments)
{
    const QString program = ipProgram();
    if (program.isEmpty()) {
        m_error = QStringLiteral("the ip command (iproute2) is not installed");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A program that does not start, runs over 30 seconds, crashes or exits nonzero counts as a
    // failure. With merged channels the message carries what ip wrote to either stream.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("ip %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                  QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

QString NetnsGuard::create(const QString &prefix)
{
    // For example, prefix mvl-op, pid 4242 and the first call give mvl-op-4242-0. A failed add
    // leaves the name out of m_names, so it is never deleted.
    const QString name = QStringLiteral("%1-%2-%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(g_serial++);
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), name}))
        return QString();
    m_names << name;
    return name;
}

void NetnsGuard::deleteAll()
{
    // Interfaces inside go with their namespace (a veth pair as soon as one end goes).
    while (!m_names.isEmpty()) {
        // Deletes newest first. A failed del is not retried, because the name has already been
        // taken off the list.
        const QString name = m_names.takeLast();
        ip({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
}

bool ControllerWire::setUp()
{
    // Every namespace created before a failing step stays in guard and is deleted when guard is
    // destroyed.
    op = guard.create(QStringLiteral("mvl-op"));
    if (op.isEmpty())
        return false;
    ctl = guard.create(QStringLiteral("mvl-ctl"));
    if (ctl.isEmpty())
        return false;
    const QString l = QStringLiteral("link"), a = QStringLiteral("addr"), n = QStringLiteral("-n");
    // The chain stops at the first failing ip call, whose message is left in guard's error text.
    // The veth pair is created with each end already in its namespace, so the address and up steps
    // run inside those namespaces with -n.
    return guard.ip({l, QStringLiteral("add"), QStringLiteral("veth-op"), QStringLiteral("netns"), op,
                     QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                     QStringLiteral("veth-ctl"), QStringLiteral("netns"), ctl})
        && guard.ip({n, ctl, l, QStringLiteral("set"), QStringLiteral("veth-ctl"), QStringLiteral("address"),
                     QStringLiteral("00:11:22:33:ab:01")})
        && guard.ip({n, ctl, a, QStringLiteral("add"), QStringLiteral("192.51.171.1/24"), QStringLiteral("dev"),
                     QStringLiteral("veth-ctl")})
        && guard.ip({n, ctl, a, QStringLiteral("add"), QStringLiteral("192.51.171.2/24"), QStringLiteral("dev"),
                     QStringLiteral("veth-ctl")})
        && guard.ip({n, op, a, QStringLiteral("add"), QStringLiteral("192.51.171.10/24"), QStringLiteral("dev"),
                     QStringLiteral("veth-op")})
        && guard.ip({n, op, l, QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        && guard.ip({n, ctl, l, QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        && guard.ip({n, op, l, QStringLiteral("set"), QStringLiteral("veth-op"), QStringLiteral("up")})
        && guard.ip({n, ctl, l, QStringLiteral("set"), QStringLiteral("veth-ctl"), QStringLiteral("up")});
}

NetnsScope::NetnsScope(const QString &name)
{
    // ip netns add keeps a file per namespace under /run/netns, and setns needs an open descriptor
    // of it.
    const QByteArray path = QByteArray("/run/netns/") + QFile::encodeName(name);
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (target < 0)
        m_error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno)));
    else
        enter(target, name);
    // The descriptor is needed only for the setns call itself, so it is closed whether or not
    // entering worked.
    if (target >= 0)
        ::close(target);
}

NetnsScope::NetnsScope(int namespaceFile)
{
    // The caller keeps namespaceFile and closes it.
    enter(namespaceFile, QStringLiteral("namespace file %1").arg(namespaceFile));
}

void NetnsScope::enter(int target, const QString &what)
{
    // The thread's current namespace is opened first so the destructor can come back to it. setns
    // moves only the calling thread, so destruction must happen on the same thread.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home < 0)
        m_error = QStringLiteral("cannot open this thread's namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    else if (::setns(target, CLONE_NEWNET) != 0)
        m_error = QStringLiteral("setns %1: %2").arg(what, QString::fromLocal8Bit(strerror(errno)));
    else
        m_entered = true;
}

NetnsScope::~NetnsScope()
{
    // Switches back only when entering succeeded; the result of this setns is not checked.
    if (m_entered)
        ::setns(m_home, CLONE_NEWNET);
    if (m_home >= 0)
        ::close(m_home);
}
