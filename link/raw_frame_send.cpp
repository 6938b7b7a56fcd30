// MacMode: the command goes out as a hand-built Ethernet frame on the chosen interface,
// through a capture handle that lives for this one send.
#include "app/errors.h"
#include "app/tform1.h"
#include "link/adapter_mac.h"
#include "link/command_packet.h"
#include "link/hex.h"
#include "link/raw_frame.h"
#include "link/u_libpcap.h"

#include <QLineEdit>

namespace {
// Closes the capture handle on every path out of a send, the error boxes included.
class CaptureHandle {
public:
    explicit CaptureHandle(pcap_t *h) : m_handle(h) {}
    ~CaptureHandle() { close(); }
    CaptureHandle(const CaptureHandle &) = delete;
    CaptureHandle &operator=(const CaptureHandle &) = delete;
    pcap_t *get() const { return m_handle; }
    void close()
    {
        u_LibpCap::Close(m_handle);
        m_handle = nullptr;
    }

private:
    pcap_t *m_handle;
};

QString sendErrorText(int number)
{
    return QStringLiteral("Ошибка отправки пакета! Номер ошибки: %1").arg(number);
}
} // namespace

void TForm1::SendCommandByMac(const QString &mac, const QString &body)
{
    const QString packet = FrameCommand(body);
    const int row = SelectedAdapterIndex;
    const QString device = (row >= 0 && row < ComboBox2.size()) ? ComboBox2.at(row) : QString();
    const QString addressText = (row >= 0 && row < ComboBox3.size()) ? ComboBox3.at(row) : QString();

    CaptureHandle handle(u_LibpCap::OpenForSending(device.toLocal8Bit().constData(), u_LibpCap::CaptureErrorBuffer));
    if (!handle.get()) {
        ShowError(this, QStringLiteral("Ошибка открытия сетевого интерфейса!"));
        return;
    }
    // The handle is closed before a box comes up, so none is held while the operator reads it.
    if (addressText == QLatin1String("0.0.0.0")) {
        handle.close();
        ShowError(this, sendErrorText(7745));
        return;
    }
    std::array<uint8_t, 4> adapterAddress{};
    if (!ParseDottedIpv4(addressText, adapterAddress))
        throw MovrelError(QStringLiteral("Неверный IPv4-адрес сетевого интерфейса: \"%1\"").arg(addressText));

    std::array<uint8_t, 6> adapterMac{};
    if (!GetAdapterMac(handle.get(), adapterMac).isEmpty()) {
        handle.close();
        ShowError(this, sendErrorText(7752));
        return;
    }
    QString adapterMacText;
    for (uint8_t b : adapterMac)
        adapterMacText += FormatHex(int32_t(b), 2);

    // Nothing between building the frame and handing it over pumps events, so no other
    // send can overwrite RawFrameBuffer in between.
    const int length = BuildRawFrame(mac, adapterMacText, adapterAddress, packet);
    int rc = -1;
    if (length > 0) {
        const std::array<uint8_t, 4> destination = RawFrameDestination(mac);
        m_lastRequestAddress = QHostAddress((quint32(destination[0]) << 24) | (quint32(destination[1]) << 16)
                                            | (quint32(destination[2]) << 8) | quint32(destination[3]));
        const QHostAddress shown(Edit4->text().trimmed()); // the controller's stored address, when it has one
        m_lastRequestAlternative = shown.protocol() == QAbstractSocket::IPv4Protocol ? shown : QHostAddress();
        rc = u_LibpCap::SendPacket(handle.get(), RawFrameBuffer, length);
    }
    handle.close();
    if (rc != 0)
        ShowError(this, sendErrorText(7734));
}
