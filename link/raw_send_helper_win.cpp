#include "link/raw_send_helper.h"
#include "link/u_libpcap_win.h"

#include <windows.h>

// On Windows the program sends its frames itself through "Wpcap.dll": there is no helper
// process, the capture handle is opened once for a session and kept until close().
// processId() names this process while the handle is open.

bool RawSendHelper::start(const QString &device)
{
    char errorBuffer[PCAP_ERRBUF_SIZE] = {0};
    pcap_t *handle = u_LibpCap::OpenDevice(device.toLocal8Bit().constData(), errorBuffer);
    if (!handle) {
        m_error = QString::fromLocal8Bit(errorBuffer);
        return false;
    }
    m_capture = handle;
    m_device = device;
    m_pid = pid_t(GetCurrentProcessId());
    return true;
}

RawSendHelper::Result RawSendHelper::send(const uint8_t *frame, int length)
{
    if (!m_capture)
        return Result::Lost;
    return u_LibpCap::SendFrame(static_cast<pcap_t *>(m_capture), frame, length) == 0 ? Result::Sent
                                                                                        : Result::SendFailed;
}

void RawSendHelper::close()
{
    if (m_capture) {
        u_LibpCap::Close(static_cast<pcap_t *>(m_capture));
        m_capture = nullptr;
    }
    m_pid = 0;
}

bool RawSendHelper::readStatus(int, QByteArray &)
{
    return false;
}
