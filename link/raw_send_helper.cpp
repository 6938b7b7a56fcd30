#include "link/raw_send_helper.h"

RawSendHelper::RawSendHelper(QString program) : m_program(std::move(program)) {}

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
