// The UDP side of the controller link: the answer listener on port 7714 and the sender
// that puts command packets on the wire to port 7715.
#include "app/errors.h"
#include "app/tform1.h"
#include "link/command_packet.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

namespace {
constexpr quint16 kListenPort = 7714;
constexpr quint16 kControllerPort = 7715;
// Every answer the program takes is 526 bytes; anything longer is cut here unread.
constexpr qint64 kReceiveBufferSize = 8192;

QString listenerFailureText(const QUdpSocket &socket)
{
    const QString consequence = QStringLiteral(
        " Ответы контроллеров не могут быть приняты: считывание событий не будет работать, пока "
        "другая программа не освободит порт и программа не будет перезапущена.");
    if (socket.error() == QAbstractSocket::AddressInUseError)
        return QStringLiteral("UDP-порт %1 занят другой программой.").arg(kListenPort) + consequence;
    return QStringLiteral("Не удалось открыть UDP-порт %1 (%2).").arg(kListenPort).arg(socket.errorString())
        + consequence;
}
} // namespace

void TForm1::setupUdp()
{
    IdUDPServer1 = new QUdpSocket(this);
    m_listenerActive = IdUDPServer1->bind(QHostAddress::AnyIPv4, kListenPort, QAbstractSocket::DontShareAddress);
    if (m_listenerActive) {
        connect(IdUDPServer1, &QUdpSocket::readyRead, this, [this] { readPendingAnswers(IdUDPServer1); });
    } else {
        m_listenerErrorText = listenerFailureText(*IdUDPServer1);
        // The window is not shown yet; the box comes up as soon as the event loop runs.
        const QString text = m_listenerErrorText;
        QTimer::singleShot(0, this, [this, text] { ShowError(this, text); });
    }

    // IPv6 answers are a bonus: a machine without IPv6, or with the port taken only there,
    // still hears its IPv4 controllers.
    IdUDPServer1V6 = new QUdpSocket(this);
    if (IdUDPServer1V6->bind(QHostAddress::AnyIPv6, kListenPort, QAbstractSocket::DontShareAddress))
        connect(IdUDPServer1V6, &QUdpSocket::readyRead, this, [this] { readPendingAnswers(IdUDPServer1V6); });

    mainUDP = new QUdpSocket(this);
    // Dual-stack on a port of the system's choice, so a name that resolves to either family can be sent to.
    if (!mainUDP->bind(QHostAddress::Any, 0))
        mainUDP->bind(QHostAddress::AnyIPv4, 0);
}

void TForm1::closeUdp()
{
    for (QUdpSocket *s : {IdUDPServer1, IdUDPServer1V6, mainUDP}) {
        if (s)
            s->close();
    }
}

void TForm1::readPendingAnswers(QUdpSocket *socket)
{
    // One datagram per notification, in order of arrival. Qt re-arms the notifier after the
    // read, so a datagram still waiting comes with the next turn of the event loop; reading
    // with a fixed size and no pending-size peek keeps it to one system call per answer.
    const QNetworkDatagram d = socket->receiveDatagram(kReceiveBufferSize);
    if (d.isValid())
        IdUDPServer1UDPRead(d.data(), d.senderAddress());
}

void TForm1::IdUDPServer1UDPRead(const QByteArray &datagram, const QHostAddress &sender)
{
    // Only the controller that was asked is heard, from any of its ports; before the first
    // request nobody is. An IPv4 sender may show up as ::ffff:a.b.c.d.
    const auto isAsked = [&sender](const QHostAddress &asked) {
        return !asked.isNull() && sender.isEqual(asked, QHostAddress::TolerantConversion);
    };
    if (!isAsked(m_lastRequestAddress) && !isAsked(m_lastRequestAlternative))
        return;
    TakeReadPageAnswer(ResponseSlot, datagram);
}

void TForm1::SendCommandByIp(const QString &host, const QString &body)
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

    const QByteArray bytes = PacketBytes(FrameCommand(body));
    m_lastRequestAddress = address;
    m_lastRequestAlternative.clear();
    if (mainUDP->writeDatagram(bytes, address, kControllerPort) != bytes.size())
        throw MovrelError(QStringLiteral("Не удалось отправить пакет на %1: %2").arg(host, mainUDP->errorString()));
}
