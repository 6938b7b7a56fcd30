#include "app/tform1.h"

void TForm1::setupUdp()
{
}

void TForm1::closeUdp()
{
}

void TForm1::IdUDPServer1UDPRead(const QByteArray &, const QHostAddress &)
{
}

void TForm1::SendCommandByIp(const QString &, const QString &)
{
}
