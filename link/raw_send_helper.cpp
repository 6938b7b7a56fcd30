#include "link/raw_send_helper.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
constexpr int kOpenTimeoutMs = 5000;
constexpr int kFrameTimeoutMs = 2000;
constexpr int kEndTimeoutMs = 2000;
} // namespace

RawSendHelper::RawSendHelper(QString program) : m_program(std::move(program)) {}

RawSendHelper::~RawSendHelper()
{
    close();
}

bool RawSendHelper::isOpen() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 RawSendHelper::processId() const
{
    return isOpen() ? m_process->processId() : 0;
}

bool RawSendHelper::open(const QString &device)
{
    close();
    m_error.clear();
    if (!QFileInfo(m_program).isAbsolute()) {
        m_error = QStringLiteral("helper path is not absolute: %1").arg(m_program);
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_program);
    m_process->setArguments({device});
    // An empty environment: the helper reads none, and clears its own as well.
    m_process->setProcessEnvironment(QProcessEnvironment());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setWorkingDirectory(QStringLiteral("/"));
    m_process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!m_process->waitForStarted(kOpenTimeoutMs)) {
        m_error = m_process->errorString();
        close();
        return false;
    }
    QByteArray line;
    if (!readStatus(kOpenTimeoutMs, line) || line != "opened") {
        m_error = line.isEmpty() ? QStringLiteral("the helper gave no answer") : QString::fromLocal8Bit(line);
        close();
        return false;
    }
    m_device = device;
    return true;
}

RawSendHelper::Result RawSendHelper::send(const uint8_t *frame, int length)
{
    if (!isOpen())
        return Result::Lost;
    QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(frame), length).toHex();
    text += '\n';
    if (m_process->write(text) != text.size()) {
        m_error = m_process->errorString();
        return Result::Lost;
    }
    QByteArray line;
    if (!readStatus(kFrameTimeoutMs, line)) {
        m_error = line.isEmpty() ? QStringLiteral("the helper gave no answer") : QString::fromLocal8Bit(line);
        return Result::Lost;
    }
    m_error = QString::fromLocal8Bit(line);
    if (line == "sent")
        return Result::Sent;
    if (line.startsWith("send-failed"))
        return Result::SendFailed;
    if (line.startsWith("refused"))
        return Result::Refused;
    return Result::Lost;
}

bool RawSendHelper::readStatus(int timeoutMs, QByteArray &line)
{
    line.clear();
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process->canReadLine()) {
        if (m_process->bytesToWrite() > 0)
            m_process->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
        if (m_process->canReadLine())
            break;
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || m_process->state() != QProcess::Running
            || !m_process->waitForReadyRead(int(std::max<qint64>(1, left)))) {
            if (m_process->canReadLine())
                break;
            line = m_process->readAll().trimmed(); // a last word without its line end, if any
            return false;
        }
    }
    line = m_process->readLine().trimmed();
    return true;
}

void RawSendHelper::close()
{
    m_device.clear();
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel(); // the helper ends at the end of its input
        if (!m_process->waitForFinished(kEndTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kEndTimeoutMs);
        }
    }
    m_process.reset();
}
