#include "link/raw_send_helper.h"
#include "rawsend/status_words.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kOpenTimeoutMs = 5000;
constexpr int kFrameTimeoutMs = 2000;
constexpr int kEndTimeoutMs = 2000;

// Waits up to `timeoutMs` for the child to end; true when it was reaped.
bool reap(pid_t pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (deadline.hasExpired())
            return false;
        usleep(500);
    }
}
} // namespace

struct RawSendHelper::Platform {
    int socket = -1; // our end of the helper's standard input and output
    int query = -1;
    QByteArray pending;
};

RawSendHelper::Platform *RawSendHelper::newPlatform()
{
    return new Platform;
}

void RawSendHelper::PlatformDeleter::operator()(Platform *p) const
{
    delete p;
}

int RawSendHelper::querySocket() const
{
    return m_p->query;
}

bool RawSendHelper::start(const QString &device)
{
    if (!QFileInfo(m_program).isAbsolute()) {
        m_error = QStringLiteral("helper path is not absolute: %1").arg(m_program);
        return false;
    }
    // One stream socket serves as the helper's standard input and output: our writes use
    // MSG_NOSIGNAL, so a helper that died cannot take the program down with SIGPIPE.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const QByteArray program = m_program.toLocal8Bit();
    const QByteArray deviceName = device.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(deviceName.constData()), nullptr};
    char *envp[] = {nullptr}; // the helper reads no variable, and clears its own as well
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        m_error = QString::fromLocal8Bit(strerror(rc));
        return false;
    }
    m_pid = pid;
    m_p->socket = pair[0];
    // Status lines are awaited with a blocking receive that gives up after this long.
    const timeval frameTimeout{kFrameTimeoutMs / 1000, (kFrameTimeoutMs % 1000) * 1000};
    setsockopt(m_p->socket, SOL_SOCKET, SO_RCVTIMEO, &frameTimeout, sizeof frameTimeout);
    m_p->query = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QByteArray line;
    if (!readStatus(kOpenTimeoutMs, line) || line != RawSendStatus::Opened) {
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
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(m_p->socket, text.constData() + done, size_t(text.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QString::fromLocal8Bit(strerror(errno));
            return Result::Lost;
        }
        done += n;
    }
    QByteArray line;
    if (!readStatus(kFrameTimeoutMs, line)) {
        m_error = line.isEmpty() ? QStringLiteral("the helper gave no answer") : QString::fromLocal8Bit(line);
        return Result::Lost;
    }
    m_error = QString::fromLocal8Bit(line);
    if (line == RawSendStatus::Sent)
        return Result::Sent;
    if (line.startsWith(RawSendStatus::SendFailed))
        return Result::SendFailed;
    if (line.startsWith(RawSendStatus::Refused))
        return Result::Refused;
    return Result::Lost;
}

bool RawSendHelper::readStatus(int timeoutMs, QByteArray &line)
{
    line.clear();
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = m_p->pending.indexOf('\n');
        if (end >= 0) {
            line = m_p->pending.left(end).trimmed();
            m_p->pending.remove(0, end + 1);
            return true;
        }
        if (m_p->pending.size() > 4096)
            break; // no status is that long
        if (deadline.hasExpired())
            break;
        // Blocking, bounded by the socket's receive time-out: one call per status line.
        char buffer[512];
        const ssize_t n = ::recv(m_p->socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue; // time-out of one receive: the deadline decides
        if (n <= 0)
            break; // the helper ended
        m_p->pending.append(buffer, n);
    }
    line = m_p->pending.trimmed(); // a last word without its line end, if any
    m_p->pending.clear();
    return false;
}

void RawSendHelper::close()
{
    m_device.clear();
    m_p->pending.clear();
    if (m_p->socket >= 0) {
        ::shutdown(m_p->socket, SHUT_WR); // the helper ends at the end of its input
    }
    if (m_pid > 0) {
        if (!reap(m_pid, kEndTimeoutMs)) {
            ::kill(m_pid, SIGKILL);
            reap(m_pid, kEndTimeoutMs);
        }
        m_pid = 0;
    }
    if (m_p->socket >= 0) {
        ::close(m_p->socket);
        m_p->socket = -1;
    }
    if (m_p->query >= 0) {
        ::close(m_p->query);
        m_p->query = -1;
    }
}
