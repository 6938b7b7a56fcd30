#include "db/win1251.h"

#include "base/cp1251.h"

namespace {

bool IsAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

// Text parameters are bound for every event of a load: MAC addresses and key texts are
// plain ASCII, which WIN1251 keeps unchanged, and the rest goes through the code page's table.
QByteArray ToWin1251(const QString &text)
{
    if (IsAscii(text))
        return text.toLatin1();
    return Cp1251::encode(text);
}

QString FromWin1251(const char *data, int length)
{
    return Cp1251::decode(QByteArrayView(data, length));
}

QString DecodeClientText(const QByteArray &bytes)
{
    const QString s = QString::fromUtf8(bytes);
    if (s.toUtf8() == bytes)
        return s;
    return Cp1251::decode(bytes);
}
