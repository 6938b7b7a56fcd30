// The window's side of the controller link: the named handlers over ControllerLink, and the
// boxes the operator sees when a send fails.
#include "app/message_boxes.h"
#include "app/tform1.h"
#include "link/controller_link.h"
#include "site/command_line.h"

#include <QLineEdit>
#include <QTimer>
#include <utility>

namespace {
// Ends the helper when the send is over, unless a download session keeps it for its next
// request.
class OneSendScope {
public:
    explicit OneSendScope(TForm1 *form) : m_form(form) {}
    ~OneSendScope()
    {
        if (!m_form->sessionRunning())
            m_form->EndRawSender();
    }
    OneSendScope(const OneSendScope &) = delete;
    OneSendScope &operator=(const OneSendScope &) = delete;

private:
    TForm1 *m_form;
};
} // namespace

void TForm1::setupUdp()
{
    m_link->datagramHandler = [this](const QByteArray &datagram, const QHostAddress &sender) {
        IdUDPServer1UDPRead(datagram, sender);
    };
    if (!m_link->open()) {
        // The window is not shown yet; the box comes up as soon as the event loop runs, but
        // never inside a box of start-up, and not at all when start-up ends the program.
        m_listenerBox = m_link->listenerErrorText();
        QTimer::singleShot(0, this, [this] { showListenerBox(); });
    }
    IdUDPServer1 = m_link->listenerV4();
    IdUDPServer1V6 = m_link->listenerV6();
    mainUDP = m_link->sender();
}

void TForm1::showListenerBox()
{
    if (m_startupStopped || m_startupRunning || m_listenerBox.isEmpty())
        return; // FormCreate asks again once its own boxes are closed
    const QString text = std::exchange(m_listenerBox, QString());
    ShowError(this, text);
}

void TForm1::closeUdp()
{
    m_link->close();
}

bool TForm1::listenerActive() const
{
    return m_link->listenerActive();
}

QString TForm1::listenerErrorText() const
{
    return m_link->listenerErrorText();
}

const QHostAddress &TForm1::lastRequestAddress() const
{
    return m_link->lastRequestAddress();
}

const QHostAddress &TForm1::lastRequestAlternative() const
{
    return m_link->lastRequestAlternative();
}

void TForm1::IdUDPServer1UDPRead(const QByteArray &datagram, const QHostAddress &sender)
{
    m_link->takeAnswer(datagram, sender);
}

void TForm1::SendCommandByIp(const QString &host, const QString &body)
{
    m_link->sendByIp(host, body);
}

QString TForm1::defaultRawSendHelperPath()
{
    return ControllerLink::defaultRawSendHelperPath();
}

void TForm1::EndRawSender()
{
    m_link->endRawSender();
}

qint64 TForm1::rawSenderProcessId() const
{
    return m_link->rawSenderProcessId();
}

void TForm1::SendCommandByMac(const QString &mac, const QString &body)
{
    // The field may have changed since the session's start was checked.
    if (!IsControllerMacText(mac))
        throw MovrelError(notAMacText(mac));
    OneSendScope scope(this);
    const int row = m_selectedAdapterIndex;
    const QString device = m_comboBox2.value(row);
    const QString addressText = m_comboBox3.value(row);
    m_link->rawSendHelperPath = rawSendHelperPath;
    // The helper has ended before any box comes up: no handle is held while it is shown.
    const ControllerLink::RawStatus status = m_link->sendByMac(device, addressText, mac, body, ui->Edit4->text());
    switch (status) {
    case ControllerLink::RawStatus::Sent:
        return;
    case ControllerLink::RawStatus::BadInterfaceAddress:
        throw MovrelError(ControllerLink::rawStatusText(status, addressText));
    default:
        return ShowError(this, ControllerLink::rawStatusText(status, addressText));
    }
}
