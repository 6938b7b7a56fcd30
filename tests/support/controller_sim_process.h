#pragma once
// Runs the controller simulator (tools/controller_sim) for a test or a benchmark: starts it
// with the given options, waits until it listens, stops it by its PID and reads what it
// received. The options are the simulator's own (see docs/simulator.md).
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// One line of the simulator's log: a datagram it received and what it did with it.
struct ControllerSimLogEntry {
    QString time;
    QString source;  // "127.0.0.1:40123" or "[::1]:40123"
    QString kind;    // "read:0x0000", "test", "malformed:<reason>"
    QString action;  // "answered", "twice", "late", "dropped", "silent", "ignored", ...
    QByteArray bytes; // the datagram as received

    bool isReadPage() const { return kind.startsWith(QLatin1String("read:")); }
    int pageAddress() const; // for read-page lines, else -1
};

// The counters the simulator prints when it stops.
struct ControllerSimSummary {
    bool valid = false; // false when no summary line was printed (e.g. it was killed)
    qint64 requests = 0;
    qint64 answers = 0;     // read-page answers sent (each copy of --twice counts)
    qint64 malformed = 0;
    qint64 testSignals = 0;
    qint64 dropped = 0;
    qint64 foreign = 0;     // copies sent from --foreign-from
    qint64 testAnswers = 0;
    qint64 sendErrors = 0;
};

class ControllerSimProcess {
public:
    ControllerSimProcess();
    ~ControllerSimProcess();
    ControllerSimProcess(const ControllerSimProcess &) = delete;
    ControllerSimProcess &operator=(const ControllerSimProcess &) = delete;

    static QString binaryPath();

    // Starts the simulator with its options (--ready-file and --log are added) and waits
    // until it listens. False, with errorText() set, when it exited or did not come up.
    bool start(const QStringList &arguments, int timeoutMs = 5000);
    // The same inside an existing network namespace (needs CAP_SYS_ADMIN: root).
    bool startInNamespace(const QString &netns, const QStringList &arguments, int timeoutMs = 5000);

    // SIGTERM to its PID, then SIGKILL when it has not ended after `graceMs`.
    void stop(int graceMs = 3000);
    bool isRunning() const;
    qint64 pid() const;
    QString errorText() const { return m_error; }

    QString logPath() const;
    QStringList logLines() const;
    QList<ControllerSimLogEntry> logEntries() const;
    // Everything it wrote to stderr so far (its messages, and the summary once stopped).
    QByteArray standardError();
    // Parsed from stderr; valid after stop().
    ControllerSimSummary summary();

    // A memory image from the simulator's own generator ("demo", "blank", "full:N"), the
    // same bytes the simulator serves for --generate spec --seed seed. Empty on failure.
    static QByteArray generateImage(const QString &spec, quint32 seed = 1, QString *error = nullptr);

private:
    bool launch(const QString &program, const QStringList &arguments, int timeoutMs);
    QString stderrPath() const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};
