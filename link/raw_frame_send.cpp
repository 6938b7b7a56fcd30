#include "app/tform1.h"

void TForm1::SendCommandByMac(const QString &, const QString &)
{
}
