/*
 * The platform-independent part of RawSendHelper: open() ends any earlier helper and clears its
 * error first.
 */
#include "link/raw_send_helper.h"

RawSendHelper::RawSendHelper(QString program) : m_program(std::move(program)), m_p(newPlatform()) {}

RawSendHelper::~RawSendHelper()
{
    close();
}

bool RawSendHelper::open(const QString &device)
{
    close();
    m_error.clear();
    return start(device);
}
