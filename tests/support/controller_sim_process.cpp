/*
 * Starts the controller simulator as a child process, either directly or through `ip netns exec`,
 * and waits until it creates a ready file in this object's temporary folder. The same folder holds
 * the simulator's log and a stderr file. logLines, logEntries, standardError and summary therefore
 * read files rather than pipes, and they still work after the process has ended. launch stops any
 * earlier run first, so one object drives one simulator at a time. generateImage instead runs a
 * separate one-shot simulator that writes an image and exits.
 */
#include "controller_sim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

int ControllerSimLogEntry::pageAddress() const
{
    // Returns -1 when the kind does not start with "read:".
    if (!isReadPage())
        return -1;
    bool ok = false;
    // Parses what follows the five characters of "read:" with base 0, so a "0x" prefix is read as
    // hex: "read:0x01F0" gives 496. A tail that does not parse also gives -1.
    const int address = kind.mid(5).toInt(&ok, 0);
    return ok ? address : -1;
}

ControllerSimProcess::ControllerSimProcess() = default;

ControllerSimProcess::~ControllerSimProcess()
{
    // Stopping here means a test that ends early does not leave a simulator running.
    stop();
}

QString ControllerSimProcess::binaryPath()
{
    // The path is fixed at build time from MOVREL_BINARY_DIR. Whether the binary exists is checked
    // by callers, not here.
    return QStringLiteral(MOVREL_BINARY_DIR "/tools/controller_sim");
}

bool ControllerSimProcess::start(const QStringList &arguments, int timeoutMs)
{
    return launch(binaryPath(), arguments, timeoutMs);
}

bool ControllerSimProcess::startInNamespace(const QString &netns, const QStringList &arguments, int timeoutMs)
{
    // Looks only in these four folders, not in PATH.
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"),
                                                      {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                       QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (ip.isEmpty()) {
        m_error = QStringLiteral("the ip command (iproute2) is not installed");
        return false;
    }
    // `ip netns exec` replaces itself with the command, so the PID is the simulator's.
    return launch(ip, QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns, binaryPath()} + arguments,
                  timeoutMs);
}

bool ControllerSimProcess::launch(const QString &program, const QStringList &arguments, int timeoutMs)
{
    // Any earlier run is stopped and the last error cleared before a new one begins.
    stop();
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the simulator");
        return false;
    }
    // The old ready, log and stderr files are removed. Otherwise a stale ready file would end the
    // wait below at once, and old log lines would mix with the new ones.
    const QString readyFile = m_dir.filePath(QStringLiteral("ready"));
    QFile::remove(readyFile);
    QFile::remove(logPath());

    QFile::remove(stderrPath());
    m_process = std::make_unique<QProcess>();
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // A file, not a pipe: a test that runs no event loop for a while must not block the
    // simulator on a full pipe.
    m_process->setStandardErrorFile(stderrPath());
    // The caller's options come first, followed by --ready-file and --log, both pointing into the
    // temporary folder.
    m_process->start(program, arguments + QStringList{QStringLiteral("--ready-file"), readyFile,
                                                      QStringLiteral("--log"), logPath()});
    // Success here only means the process was spawned. Readiness is judged by the ready file
    // below.
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    // The deadline starts after waitForStarted, so the whole call can take up to about twice
    // timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    while (!QFile::exists(readyFile)) {
        // Each pass blocks for up to 10 ms in waitForFinished, which also paces the polling. If
        // the simulator exits before writing the file, the call fails and the reason is its stderr
        // text.
        if (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(10)) {
            m_process->waitForFinished(1000);
            m_error = QStringLiteral("the controller simulator exited: %1")
                          .arg(QString::fromLocal8Bit(standardError()).trimmed());
            m_process.reset();
            return false;
        }
        // On timeout the simulator may still be running, so stop() ends it. The exit branch above
        // only drops the QProcess.
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("the controller simulator did not come up within %1 ms").arg(timeoutMs);
            stop();
            return false;
        }
    }
    return true;
}

void ControllerSimProcess::stop(int graceMs)
{
    // With no process this does nothing, so calling it twice, or before any start, is harmless.
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // Worst case is about 2 × graceMs: one wait after terminate and one after kill. The files
        // in the temporary folder survive, so the log and summary can still be read after stop.
        if (!m_process->waitForFinished(graceMs)) {
            m_process->kill();
            m_process->waitForFinished(graceMs);
        }
    }
    m_process.reset();
}

bool ControllerSimProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ControllerSimProcess::pid() const
{
    // Returns 0 when nothing has been launched or after stop() has reset the process.
    return m_process ? m_process->processId() : 0;
}

QString ControllerSimProcess::logPath() const
{
    return m_dir.filePath(QStringLiteral("controller_sim.log"));
}

QStringList ControllerSimProcess::logLines() const
{
    QFile file(logPath());
    // A missing log gives an empty list. The text is read as Latin-1 and empty lines are dropped.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<ControllerSimLogEntry> ControllerSimProcess::logEntries() const
{
    QList<ControllerSimLogEntry> entries;
    for (const QString &line : logLines()) {
        // Only lines with exactly five space-separated fields become entries: time, source, kind,
        // action, hex bytes. A "-" in the last field gives empty bytes, and any other line is
        // skipped.
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() != 5)
            continue;
        entries.append({f[0], f[1], f[2], f[3], f[4] == QLatin1String("-") ? QByteArray()
                                                                            : QByteArray::fromHex(f[4].toLatin1())});
    }
    return entries;
}

QString ControllerSimProcess::stderrPath() const
{
    return m_dir.filePath(QStringLiteral("stderr.txt"));
}

QByteArray ControllerSimProcess::standardError()
{
    // The file is read again on each call, so the result holds whatever the simulator has written
    // so far.
    QFile file(stderrPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ControllerSimSummary ControllerSimProcess::summary()
{
    ControllerSimSummary s;
    // The pattern is not anchored and "." stops at a newline, so the capture runs from the marker
    // to the end of that line.
    static const QRegularExpression line(QStringLiteral("controller_sim summary:(.*)"));
    const auto match = line.match(QString::fromLocal8Bit(standardError()));
    if (!match.hasMatch())
        return s;
    s.valid = true;
    // The summary is space-separated key=value pairs: "requests=5 answers=4" sets requests 5 and
    // answers 4. Unknown keys are ignored, and a value that does not parse reads as 0.
    for (const QString &pair : match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const qint64 value = pair.section(QLatin1Char('='), 1).toLongLong();
        if (key == QLatin1String("requests"))
            s.requests = value;
        else if (key == QLatin1String("answers"))
            s.answers = value;
        else if (key == QLatin1String("malformed"))
            s.malformed = value;
        else if (key == QLatin1String("test_signals"))
            s.testSignals = value;
        else if (key == QLatin1String("dropped"))
            s.dropped = value;
        else if (key == QLatin1String("foreign"))
            s.foreign = value;
        else if (key == QLatin1String("test_answers"))
            s.testAnswers = value;
        else if (key == QLatin1String("send_errors"))
            s.sendErrors = value;
    }
    return s;
}

QByteArray ControllerSimProcess::generateImage(const QString &spec, quint32 seed, QString *error)
{
    // The image is written into a temporary folder of its own. That folder is deleted when this
    // function returns, after the file has been read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QProcess process;
    process.start(binaryPath(), {QStringLiteral("--generate"), spec, QStringLiteral("--seed"), QString::number(seed),
                                 QStringLiteral("--write-image"), path, QStringLiteral("--no-serve")});
    // Fails if the simulator does not finish within 30 s, crashes, or exits with a non-zero code.
    // The error text is filled only when a pointer was given.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("controller_sim --generate %1 failed: %2 %3")
                         .arg(spec, process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    return file.readAll();
}
