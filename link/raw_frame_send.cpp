// MacMode: the command goes out as a hand-built Ethernet frame on the chosen interface.
// The program builds the frame; movrel-rawsend, the one file allowed to send raw frames,
// checks it and puts it on the wire. A download session keeps one helper (and so one
// capture handle) for all its sends; a send outside a session runs it for that one frame.
#include "app/errors.h"
#include "app/tform1.h"
#include "link/adapter_mac.h"
#include "link/command_packet.h"
#include "link/hex.h"
#include "link/raw_frame.h"
#include "link/raw_send_helper.h"

#include <QCoreApplication>

#include <QLineEdit>

namespace {
QString sendErrorText(int number)
{
    return QStringLiteral("Ошибка отправки пакета! Номер ошибки: %1").arg(number);
}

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

QString TForm1::defaultRawSendHelperPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + RawSendHelper::fileName();
}

void TForm1::EndRawSender()
{
    if (m_rawSender)
        m_rawSender->close();
}

qint64 TForm1::rawSenderProcessId() const
{
    return m_rawSender ? m_rawSender->processId() : 0;
}

void TForm1::SendCommandByMac(const QString &mac, const QString &body)
{
    OneSendScope scope(this);
    const QString packet = FrameCommand(body);
    const int row = SelectedAdapterIndex;
    const QString device = (row >= 0 && row < ComboBox2.size()) ? ComboBox2.at(row) : QString();
    const QString addressText = (row >= 0 && row < ComboBox3.size()) ? ComboBox3.at(row) : QString();

    // The helper opens the interface once; a session that moved to another interface gets a
    // helper of its own there.
    if (!m_rawSender || !m_rawSender->isOpen() || m_rawSender->device() != device) {
        const QString program = rawSendHelperPath.isEmpty() ? defaultRawSendHelperPath() : rawSendHelperPath;
        m_rawSender = std::make_unique<RawSendHelper>(program); // ends the one before, if any
        if (device.isEmpty() || !m_rawSender->open(device)) {
            EndRawSender();
            ShowError(this, QStringLiteral("Ошибка открытия сетевого интерфейса!"));
            return;
        }
    }
    // No handle is held while a box is up: the helper ends first, and the next send starts
    // a new one.
    if (addressText == QLatin1String("0.0.0.0")) {
        EndRawSender();
        ShowError(this, sendErrorText(7745));
        return;
    }
    std::array<uint8_t, 4> adapterAddress{};
    if (!ParseDottedIpv4(addressText, adapterAddress)) {
        EndRawSender();
        throw MovrelError(QStringLiteral("Неверный IPv4-адрес сетевого интерфейса: \"%1\"").arg(addressText));
    }

    std::array<uint8_t, 6> adapterMac{};
    if (!GetAdapterMac(device, adapterMac, m_rawSender->querySocket()).isEmpty()) {
        EndRawSender();
        ShowError(this, sendErrorText(7752));
        return;
    }
    QString adapterMacText;
    for (uint8_t b : adapterMac)
        adapterMacText += FormatHex(int32_t(b), 2);

    // Nothing between building the frame and handing it over pumps events, so no other
    // send can overwrite RawFrameBuffer in between.
    const int length = BuildRawFrame(mac, adapterMacText, adapterAddress, packet);
    RawSendHelper::Result result = RawSendHelper::Result::Refused;
    if (length > 0) {
        const std::array<uint8_t, 4> destination = RawFrameDestination(mac);
        m_lastRequestAddress = QHostAddress((quint32(destination[0]) << 24) | (quint32(destination[1]) << 16)
                                            | (quint32(destination[2]) << 8) | quint32(destination[3]));
        const QHostAddress shown(Edit4->text().trimmed()); // the controller's stored address, when it has one
        m_lastRequestAlternative = shown.protocol() == QAbstractSocket::IPv4Protocol ? shown : QHostAddress();
        result = m_rawSender->send(RawFrameBuffer, length);
    }
    if (result != RawSendHelper::Result::Sent) {
        // A helper that failed or lost its way is not trusted with the next frame.
        EndRawSender();
        ShowError(this, sendErrorText(7734));
    }
}
