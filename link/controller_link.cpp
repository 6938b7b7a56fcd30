#include "link/controller_link.h"
#include "base/movrel_error.h"
#include "link/adapter_mac.h"
#include "link/answer_wait.h"
#include "link/hex.h"
#include "link/raw_frame.h"
#include "link/raw_send_helper.h"
#include "link/sender_filter.h"

#include <QCoreApplication>
#include <QMutex>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>
#include <cstring>

namespace {
// Every answer the program takes is 526 bytes; anything longer is cut here unread.
constexpr qint64 kReceiveBufferSize = 8192;
// The listener's queue in the kernel: room for the answers of many controllers at once
// while the program is busy elsewhere (the kernel may grant less).
constexpr int kReceiveQueueBytes = 2 * 1024 * 1024;

QString listenerFailureText(const QUdpSocket &socket)
{
    const QString consequence = QStringLiteral(
        " Ответы контроллеров не могут быть приняты: считывание событий не будет работать, пока "
        "другая программа не освободит порт и программа не будет перезапущена.");
    if (socket.error() == QAbstractSocket::AddressInUseError)
        return QStringLiteral("UDP-порт %1 занят другой программой.").arg(ControllerLink::kListenPort) + consequence;
    return QStringLiteral("Не удалось открыть UDP-порт %1 (%2).")
               .arg(ControllerLink::kListenPort)
               .arg(socket.errorString())
        + consequence;
}
} // namespace

ControllerLink::ControllerLink(ResponseSlotType &slot, QObject *parent) : QObject(parent), m_slot(slot) {}

ControllerLink::~ControllerLink()
{
    close();
}

bool ControllerLink::open()
{
    m_listenerV4 = new QUdpSocket(this);
    m_listenerActive = m_listenerV4->bind(QHostAddress::AnyIPv4, kListenPort, QAbstractSocket::DontShareAddress);
    if (m_listenerActive) {
        m_listenerV4->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveQueueBytes);
        connect(m_listenerV4, &QUdpSocket::readyRead, this, [this] { readPendingAnswers(m_listenerV4); });
    } else {
        m_listenerErrorText = listenerFailureText(*m_listenerV4);
    }

    // IPv6 answers are a bonus: a machine without IPv6, or with the port taken only there,
    // still hears its IPv4 controllers. Bound to the IPv6 wildcard, Qt makes the socket
    // IPv6-only, so IPv4 answers keep arriving at the IPv4 socket as IPv4.
    m_listenerV6 = new QUdpSocket(this);
    if (m_listenerV6->bind(QHostAddress::AnyIPv6, kListenPort, QAbstractSocket::DontShareAddress)) {
        m_listenerV6->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveQueueBytes);
        connect(m_listenerV6, &QUdpSocket::readyRead, this, [this] { readPendingAnswers(m_listenerV6); });
    }

    openSender();
    return m_listenerActive;
}

void ControllerLink::openSender()
{
    if (m_sender)
        return;
    m_sender = new QUdpSocket(this);
    // Dual-stack on a port of the system's choice, so a name that resolves to either family can be sent to.
    if (!m_sender->bind(QHostAddress::Any, 0))
        m_sender->bind(QHostAddress::AnyIPv4, 0);
}

int ControllerLink::listenerReceiveBufferSize() const
{
    if (!m_listenerActive)
        return 0;
    return m_listenerV4->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

void ControllerLink::close()
{
    endRawSender();
    clearAllowedSenders();
    m_session = false;
    for (QUdpSocket *s : {m_listenerV4, m_listenerV6, m_sender}) {
        if (s)
            s->close();
    }
}

void ControllerLink::readPendingAnswers(QUdpSocket *socket)
{
    // One datagram per notification, in order of arrival. Qt re-arms the notifier after the
    // read, so a datagram still waiting comes with the next turn of the event loop; reading
    // with a fixed size and no pending-size peek keeps it to one system call per answer.
    const QNetworkDatagram d = socket->receiveDatagram(kReceiveBufferSize);
    if (!d.isValid())
        return;
    if (datagramHandler)
        datagramHandler(d.data(), d.senderAddress());
    else
        takeAnswer(d.data(), d.senderAddress());
}

bool ControllerLink::IsSameSender(const QHostAddress &sender, const QHostAddress &asked)
{
    if (sender.protocol() != asked.protocol())
        return false;
    if (asked.protocol() == QAbstractSocket::IPv4Protocol)
        return sender.toIPv4Address() == asked.toIPv4Address();
    if (asked.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR a = sender.toIPv6Address(), b = asked.toIPv6Address();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    return false;
}

bool ControllerLink::takeAnswer(const QByteArray &datagram, const QHostAddress &sender)
{
    // Only the controller that was asked is heard, from any of its ports; before the first
    // request nobody is.
    if (!IsSameSender(sender, m_lastRequestAddress) && !IsSameSender(sender, m_lastRequestAlternative))
        return false;
    return TakeReadPageAnswer(m_slot, datagram);
}

QList<QHostAddress> ControllerLink::askedSenders() const
{
    QList<QHostAddress> asked;
    for (const QHostAddress &a : {m_lastRequestAddress, m_lastRequestAlternative}) {
        if (!a.isNull())
            asked.append(a);
    }
    return asked;
}

void ControllerLink::beginSession()
{
    m_session = true;
    setAllowedSenders(askedSenders());
    discardQueuedDatagrams();
}

void ControllerLink::discardQueuedDatagrams()
{
    // What waits in the queue came before this session's first request: no answer to it.
    // A flood that filled the queue would otherwise push the first answers out. Bounded, for
    // a kernel that refused the filter while the flood goes on.
    constexpr int kMostDiscarded = 100000;
    for (QUdpSocket *s : {m_listenerV4, m_listenerV6}) {
        if (!s || s->state() != QAbstractSocket::BoundState)
            continue;
        DiscardQueuedDatagrams(s->socketDescriptor(), kMostDiscarded);
    }
}

void ControllerLink::endSession()
{
    m_session = false;
    clearAllowedSenders();
}

// Called before the request goes out, so that its answer finds the filter already open.
void ControllerLink::askedChanged()
{
    if (m_session)
        setAllowedSenders(askedSenders());
}

bool ControllerLink::setAllowedSenders(const QList<QHostAddress> &allowed)
{
    if (!m_listenerActive)
        return false;
    m_filterActive = AttachSenderFilter(m_listenerV4->socketDescriptor(), QAbstractSocket::IPv4Protocol, allowed);
    if (m_listenerV6 && m_listenerV6->state() == QAbstractSocket::BoundState)
        AttachSenderFilter(m_listenerV6->socketDescriptor(), QAbstractSocket::IPv6Protocol, allowed);
    return m_filterActive;
}

void ControllerLink::clearAllowedSenders()
{
    if (m_listenerV4 && m_listenerActive)
        DetachSenderFilter(m_listenerV4->socketDescriptor());
    if (m_listenerV6 && m_listenerV6->state() == QAbstractSocket::BoundState)
        DetachSenderFilter(m_listenerV6->socketDescriptor());
    m_filterActive = false;
}

void ControllerLink::sendByIp(const QString &host, const QString &body)
{
    QHostAddress address;
    if (!address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        const QList<QHostAddress> found = info.addresses();
        // Controllers speak IPv4; an IPv6 address is taken only when the name has no other.
        for (const QHostAddress &a : found) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
        if (address.isNull() && !found.isEmpty())
            address = found.first();
        if (address.isNull()) {
            const QString reason = info.error() != QHostInfo::NoError ? info.errorString()
                                                                      : QStringLiteral("адрес не найден");
            throw MovrelError(QStringLiteral("Не удалось определить адрес контроллера \"%1\": %2").arg(host, reason));
        }
    }
    if (!m_sender)
        throw MovrelError(QStringLiteral("Не удалось отправить пакет на %1: нет сокета").arg(host));

    const QByteArray bytes = PacketBytes(FrameCommand(body));
    if (m_lastRequestAddress != address || !m_lastRequestAlternative.isNull()) {
        m_lastRequestAddress = address;
        m_lastRequestAlternative.clear();
        askedChanged();
    }
    if (m_sender->writeDatagram(bytes, address, kControllerPort) != bytes.size())
        throw MovrelError(QStringLiteral("Не удалось отправить пакет на %1: %2").arg(host, m_sender->errorString()));
}

QString ControllerLink::defaultRawSendHelperPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + RawSendHelper::fileName();
}

void ControllerLink::endRawSender()
{
    if (m_rawSender)
        m_rawSender->close();
}

qint64 ControllerLink::rawSenderProcessId() const
{
    return m_rawSender ? m_rawSender->processId() : 0;
}

ControllerLink::RawStatus ControllerLink::sendByMac(const QString &device, const QString &interfaceAddress,
                                                    const QString &mac, const QString &body,
                                                    const QString &shownAddress)
{
    const QString packet = FrameCommand(body);
    // The helper opens the interface once; a session that moved to another interface gets a
    // helper of its own there.
    if (!m_rawSender || !m_rawSender->isOpen() || m_rawSender->device() != device) {
        const QString program = rawSendHelperPath.isEmpty() ? defaultRawSendHelperPath() : rawSendHelperPath;
        m_rawSender = std::make_unique<RawSendHelper>(program); // ends the one before, if any
        if (device.isEmpty() || !m_rawSender->open(device)) {
            endRawSender();
            return RawStatus::OpenFailed;
        }
    }
    // No handle is held while the caller reports a failure: the helper ends first, and the
    // next send starts a new one.
    if (interfaceAddress == QLatin1String("0.0.0.0")) {
        endRawSender();
        return RawStatus::NoInterfaceAddress;
    }
    std::array<uint8_t, 4> adapterAddress{};
    if (!ParseDottedIpv4(interfaceAddress, adapterAddress)) {
        endRawSender();
        return RawStatus::BadInterfaceAddress;
    }

    std::array<uint8_t, 6> adapterMac{};
    if (!GetAdapterMac(device, adapterMac, m_rawSender->querySocket()).isEmpty()) {
        endRawSender();
        return RawStatus::AdapterMacFailed;
    }
    QString adapterMacText;
    for (uint8_t b : adapterMac)
        adapterMacText += FormatHex(int32_t(b), 2);

    // Sessions of several controllers may build frames at once: each takes its own copy of
    // the frame out of RawFrameBuffer while no other can overwrite it.
    uint8_t frame[kRawFrameBufferSize];
    int length = 0;
    {
        static QMutex frameBuilder;
        const QMutexLocker lock(&frameBuilder);
        length = BuildRawFrame(mac, adapterMacText, adapterAddress, packet);
        if (length > 0)
            std::memcpy(frame, RawFrameBuffer, size_t(length));
    }
    RawSendHelper::Result result = RawSendHelper::Result::Refused;
    if (length > 0) {
        const std::array<uint8_t, 4> destination = RawFrameDestination(mac);
        const QHostAddress asked((quint32(destination[0]) << 24) | (quint32(destination[1]) << 16)
                                 | (quint32(destination[2]) << 8) | quint32(destination[3]));
        const QHostAddress shown(shownAddress.trimmed());
        const QHostAddress alternative = shown.protocol() == QAbstractSocket::IPv4Protocol ? shown : QHostAddress();
        if (asked != m_lastRequestAddress || alternative != m_lastRequestAlternative) {
            m_lastRequestAddress = asked;
            m_lastRequestAlternative = alternative;
            askedChanged();
        }
        result = m_rawSender->send(frame, length);
    }
    if (result != RawSendHelper::Result::Sent) {
        // A helper that failed or lost its way is not trusted with the next frame.
        endRawSender();
        return RawStatus::SendFailed;
    }
    return RawStatus::Sent;
}

QString ControllerLink::rawStatusText(RawStatus status, const QString &interfaceAddress)
{
    const auto numbered = [](int number) { return QStringLiteral("Ошибка отправки пакета! Номер ошибки: %1").arg(number); };
    switch (status) {
    case RawStatus::Sent:
        return QString();
    case RawStatus::OpenFailed:
        return QStringLiteral("Ошибка открытия сетевого интерфейса!");
    case RawStatus::NoInterfaceAddress:
        return numbered(7745);
    case RawStatus::BadInterfaceAddress:
        return QStringLiteral("Неверный IPv4-адрес сетевого интерфейса: \"%1\"").arg(interfaceAddress);
    case RawStatus::AdapterMacFailed:
        return numbered(7752);
    case RawStatus::SendFailed:
        return numbered(7734);
    }
    return QString();
}

void ControllerLink::waitForAnswer(int milliseconds) const
{
    WaitForAnswerInEventLoop(m_slot, milliseconds);
}
