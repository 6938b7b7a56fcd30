#pragma once
// The program's link to a controller: the answer listener on UDP port 7714 (IPv4 and IPv6),
// the sender to port 7715, the check that an answer comes from the controller asked, the
// wait for an answer, and MacMode's raw-frame sends through movrel-rawsend. Widget-free:
// failures come back as statuses or MovrelError, and the caller decides what the operator sees.
#include "link/command_packet.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QUdpSocket;
class RawSendHelper;

class ControllerLink : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kListenPort = 7714;
    static constexpr quint16 kControllerPort = 7715;

    // `slot` receives the answers this link takes.
    explicit ControllerLink(ResponseSlotType &slot = ResponseSlot, QObject *parent = nullptr);
    ~ControllerLink() override;

    // Binds the listener (IPv4 on 7714, IPv6 on 7714 when the machine has it) and the sender.
    // Returns whether the IPv4 listener is bound; when it is not, listenerErrorText() says why
    // in words for the operator. The two listening sockets are apart: an IPv4 sender arrives
    // as IPv4, never as an IPv4-mapped IPv6 address.
    bool open();
    // The sender alone, for a session whose answers another link's listener receives and
    // hands over with takeAnswer().
    void openSender();
    // Closes the sockets and ends the raw-frame helper.
    void close();
    bool listenerActive() const { return m_listenerActive; }
    QString listenerErrorText() const { return m_listenerErrorText; }
    QUdpSocket *listenerV4() const { return m_listenerV4; }
    QUdpSocket *listenerV6() const { return m_listenerV6; }
    QUdpSocket *sender() const { return m_sender; }

    // Every datagram the listener reads goes here; unset, it goes to takeAnswer(). The window
    // routes it through its own handler.
    std::function<void(const QByteArray &datagram, const QHostAddress &sender)> datagramHandler;
    // Takes a read-page answer into the slot when `sender` is the controller last asked (any
    // of its ports). Returns whether it was taken.
    bool takeAnswer(const QByteArray &datagram, const QHostAddress &sender);
    // Whether an answer from `sender` comes from `asked`: the same IPv4 address, or the same
    // IPv6 address. An IPv6 sender never is an IPv4 controller, in IPv4-mapped (::ffff:a.b.c.d)
    // and IPv4-compatible (::a.b.c.d) form as well: those are other hosts, and anyone who can
    // send IPv6 could otherwise pass for a controller that IPv4 filtering protects.
    static bool IsSameSender(const QHostAddress &sender, const QHostAddress &asked);

    // A download session. While one runs, the listener's sockets let only the controller
    // asked through (the kernel drops every other sender before it takes room in the queue),
    // and the filter follows each change of the controller asked. Between sessions there is
    // no filter. Without a session a send changes no filter. What waits in the queue when a
    // session begins is dropped.
    void beginSession();
    void endSession();
    bool sessionRunning() const { return m_session; }
    class Session {
    public:
        explicit Session(ControllerLink &link) : m_link(link) { m_link.beginSession(); }
        ~Session() { m_link.endSession(); }
        Session(const Session &) = delete;
        Session &operator=(const Session &) = delete;

    private:
        ControllerLink &m_link;
    };
    // For one listener serving several sessions at once: lets exactly these senders through
    // its sockets (a set replaces the one before). False when the kernel refused the filter:
    // the sockets are then left unfiltered and only the sender check holds the others off.
    bool setAllowedSenders(const QList<QHostAddress> &allowed);
    void clearAllowedSenders();
    // Drops, unread, every datagram waiting in the listener's queue (beginSession() does so
    // once the filter is on).
    void discardQueuedDatagrams();
    // Whether the listener's sockets carry a sender filter now (the IPv4 one decides).
    bool senderFilterActive() const { return m_filterActive; }
    // The IPv4 listener's receive queue in bytes, as the kernel granted it; 0 when not bound.
    int listenerReceiveBufferSize() const;

    // Sends a command body by UDP to `host` (an address or a name; IPv4 preferred) on 7715.
    // Throws MovrelError when the name cannot be resolved or the datagram cannot be sent.
    void sendByIp(const QString &host, const QString &body);

    // MacMode: what a raw-frame send ended with. Every status but Sent has ended the helper.
    enum class RawStatus {
        Sent,
        OpenFailed,           // the interface could not be opened (or none was given)
        NoInterfaceAddress,   // the interface's address is 0.0.0.0
        BadInterfaceAddress,  // the interface's address is not a dotted IPv4 address
        AdapterMacFailed,     // the interface's own MAC could not be read
        SendFailed,           // the frame was not built, refused or not sent
    };
    // Builds the frame for `body` from this interface (capture device name, dotted IPv4
    // address) to the controller `mac` and hands it to the helper, which stays open for the
    // next send until endRawSender(). `shownAddress` is the controller's stored address, when
    // it has one: its answers are accepted as well as those from the frame's destination.
    RawStatus sendByMac(const QString &device, const QString &interfaceAddress, const QString &mac,
                        const QString &body, const QString &shownAddress = QString());
    void endRawSender();
    // What the operator is told of a failed raw-frame send (`interfaceAddress` as given to
    // sendByMac); empty for Sent.
    static QString rawStatusText(RawStatus status, const QString &interfaceAddress);
    // The helper program; empty means movrel-rawsend beside the program file.
    QString rawSendHelperPath;
    static QString defaultRawSendHelperPath();
    qint64 rawSenderProcessId() const; // 0 when no helper runs

    // Sleeps in the event loop until the slot has an answer or `milliseconds` have passed on
    // a monotonic clock; the thread's other events are served meanwhile.
    void waitForAnswer(int milliseconds) const;

    // The controller the last request went to; null before the first request. A MacMode
    // request also accepts the alternative (the stored address) when it had one.
    const QHostAddress &lastRequestAddress() const { return m_lastRequestAddress; }
    const QHostAddress &lastRequestAlternative() const { return m_lastRequestAlternative; }

    ResponseSlotType &slot() const { return m_slot; }

private:
    void readPendingAnswers(QUdpSocket *socket);
    void askedChanged();
    QList<QHostAddress> askedSenders() const;

    ResponseSlotType &m_slot;
    QUdpSocket *m_listenerV4 = nullptr;
    QUdpSocket *m_listenerV6 = nullptr;
    QUdpSocket *m_sender = nullptr;
    bool m_listenerActive = false;
    QString m_listenerErrorText;
    QHostAddress m_lastRequestAddress;
    QHostAddress m_lastRequestAlternative;
    std::unique_ptr<RawSendHelper> m_rawSender;
    bool m_session = false;
    bool m_filterActive = false;
};
