#pragma once
// The program's side of movrel-rawsend, the small helper that alone may send raw frames:
// starts it on one interface, hands it frames and reads its answer to each. Widget-free;
// every call blocks for at most a few seconds and runs no event loop.
#include <QByteArray>
#include <QString>
#include <memory>

class RawSendHelper {
public:
    // `program` is the helper's full path (the program's own folder in the program).
    explicit RawSendHelper(QString program);
    ~RawSendHelper(); // ends the helper
    RawSendHelper(const RawSendHelper &) = delete;
    RawSendHelper &operator=(const RawSendHelper &) = delete;

    // Starts the helper on `device` and waits until it has opened the interface. True when it
    // is running there; false (helper ended, errorText() says why) when the file is missing,
    // could not be started, lacks the capability or the interface could not be opened.
    bool open(const QString &device);
    bool isOpen() const { return m_pid > 0; }
    QString device() const { return m_device; }

    enum class Result { Sent, SendFailed, Refused, Lost };
    // Hands one frame over and waits for its status. Lost: the helper ended or did not answer.
    Result send(const uint8_t *frame, int length);

    // Closes the helper's input, waits briefly for it to end, else kills it. Idempotent.
    void close();
    qint64 processId() const { return m_pid; }
    // A datagram socket opened with the helper, in the same network namespace: the window asks
    // the adapter's MAC through it at every send. -1 when no helper runs.
    int querySocket() const;
    QString errorText() const { return m_error; }

    static QString fileName() { return QStringLiteral("movrel-rawsend"); }

private:
    // The platform's part of open(), once the last helper has ended.
    bool start(const QString &device);
    bool readStatus(int timeoutMs, QByteArray &line);

    QString m_program;
    QString m_device;
    QString m_error;
    // What the platform holds of the running helper (its pipes; on Windows the capture
    // handle the program sends through itself).
    qint64 m_pid = 0; // the helper's process; on Windows the program's own while it sends
    struct Platform;
    struct PlatformDeleter {
        void operator()(Platform *p) const;
    };
    static Platform *newPlatform();
    std::unique_ptr<Platform, PlatformDeleter> m_p;
};
