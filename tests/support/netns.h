#pragma once
// Private network namespaces for tests that put real frames on a wire: created with unique
// names, joined by a veth pair, and deleted again however the test ends. Needs root
// (CAP_NET_ADMIN and CAP_SYS_ADMIN); nothing here touches the machine's own interfaces.
#include <QString>
#include <QStringList>

// True when the process may create namespaces and interfaces.
bool HaveNetworkAdminRights();

// Moves the whole process into a fresh network namespace with only its loopback up, so that
// the fixed ports 7714 and 7715 clash with no other program on the machine. Call it first
// thing in main(), before any thread exists. False (and nothing changed) without the rights.
bool UsePrivateLoopback(QString *error = nullptr);

// Owns the namespaces it creates and deletes them in its destructor.
class NetnsGuard {
public:
    NetnsGuard() = default;
    ~NetnsGuard();
    NetnsGuard(const NetnsGuard &) = delete;
    NetnsGuard &operator=(const NetnsGuard &) = delete;

    // A new empty namespace named "<prefix>-<pid>-<n>"; empty on failure (see errorText()).
    QString create(const QString &prefix);
    // Runs `ip <arguments>`; false (and errorText()) when it fails.
    bool ip(const QStringList &arguments);
    void deleteAll();
    QString errorText() const { return m_error; }
    const QStringList &names() const { return m_names; }

private:
    QStringList m_names;
    QString m_error;
};

// The controller's wire: namespace `op` (the program's end, veth-op 192.51.171.10/24) and
// namespace `ctl` (the controller's end, veth-ctl 00:11:22:33:ab:01, 192.51.171.1/24 and,
// for a stranger on the same wire, 192.51.171.2/24). Both ends and both loopbacks are up.
struct ControllerWire {
    static constexpr const char *ControllerMac = "00112233AB01";
    static constexpr const char *ControllerIp = "192.51.171.1";
    static constexpr const char *StrangerIp = "192.51.171.2";
    static constexpr const char *ProgramIp = "192.51.171.10";
    static constexpr const char *ProgramDevice = "veth-op";

    NetnsGuard guard;
    QString op;
    QString ctl;
    // False with guard.errorText() set when any step failed.
    bool setUp();
};

// Moves the calling thread into a namespace until destroyed. Sockets (and capture handles)
// opened meanwhile stay in that namespace for their whole life.
class NetnsScope {
public:
    explicit NetnsScope(const QString &name);
    // The namespace of an open namespace file (e.g. /proc/thread-self/ns/net kept from before
    // a move); the file stays the caller's.
    explicit NetnsScope(int namespaceFile);
    ~NetnsScope();
    NetnsScope(const NetnsScope &) = delete;
    NetnsScope &operator=(const NetnsScope &) = delete;
    bool entered() const { return m_entered; }
    QString errorText() const { return m_error; }

private:
    void enter(int target, const QString &what);
    int m_home = -1;
    bool m_entered = false;
    QString m_error;
};
