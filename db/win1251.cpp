#include "db/win1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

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
// plain ASCII, which WIN1251 keeps unchanged, and the converter is made once per thread.
QByteArray ToWin1251(const QString &text)
{
    if (IsAscii(text))
        return text.toLatin1();
    thread_local QStringEncoder enc("windows-1251");
    enc.resetState();
    return enc(text);
}

QString FromWin1251(const char *data, int length)
{
    thread_local QStringDecoder dec("windows-1251");
    dec.resetState();
    return dec(QByteArrayView(data, length));
}

QString DecodeClientText(const QByteArray &bytes)
{
    const QString s = QString::fromUtf8(bytes);
    if (s.toUtf8() == bytes)
        return s;
    QStringDecoder cp1251("windows-1251");
    return cp1251(bytes);
}
