#include "link/raw_send_helper.h"
#include "link/u_libpcap_win.h"

#include <windows.h>

// On Windows the program sends its frames itself through "Wpcap.dll": there is no helper
// process, the capture handle is opened once for a session and kept until close().
// processId() names this process while the handle is open.

struct RawSendHelper::Platform {
    void *capture = nullptr; // the capture handle the program sends through itself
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
    return -1;
}

bool RawSendHelper::start(const QString &device)
{
    char errorBuffer[PCAP_ERRBUF_SIZE] = {0};
    pcap_t *handle = u_LibpCap::OpenDevice(device.toLocal8Bit().constData(), errorBuffer);
    if (!handle) {
        m_error = QString::fromLocal8Bit(errorBuffer);
        return false;
    }
    m_p->capture = handle;
    m_device = device;
    m_pid = qint64(GetCurrentProcessId());
    return true;
}

RawSendHelper::Result RawSendHelper::send(const uint8_t *frame, int length)
{
    if (!m_p->capture)
        return Result::Lost;
    return u_LibpCap::SendFrame(static_cast<pcap_t *>(m_p->capture), frame, length) == 0 ? Result::Sent
                                                                                        : Result::SendFailed;
}

void RawSendHelper::close()
{
    if (m_p->capture) {
        u_LibpCap::Close(static_cast<pcap_t *>(m_p->capture));
        m_p->capture = nullptr;
    }
    m_pid = 0;
}

bool RawSendHelper::readStatus(int, QByteArray &)
{
    return false;
}
