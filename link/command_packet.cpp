/*
 * Builds controller packets as hex text and turns that text into bytes for sending. It also
 * recognises read-page answers and stores their data in a response slot, whose arrival flag the
 * waiting code polls.
 */
#include "link/command_packet.h"
#include "link/hex.h"

ResponseSlotType ResponseSlot;

QString FrameCommand(QStringView body)
{
    // The length counts the whole packet: body bytes plus '#', two length bytes and the checksum.
    // Body DA000010 gives 8, framed as 230008DA000010 with EB appended.
    const int n = int(body.size() / 2);
    const QString length = FormatHex(int32_t(n + 4), 4);
    QString packet = QStringLiteral("23") + length.left(2) + length.right(2) + body.toString();
    return packet + ChecksumByte(packet);
}

QByteArray PacketBytes(QStringView packet)
{
    QByteArray bytes(packet.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(HexToInt64(packet.mid(2 * i, 2)) & 0xFF);
    return bytes;
}

QString ReadPageBody(int pageAddress)
{
    return QStringLiteral("DA00") + FormatHex(int32_t(pageAddress), 4);
}

bool TakeReadPageAnswer(ResponseSlotType &slot, const QByteArray &datagram)
{
    if (datagram.size() < 7 || uint8_t(datagram[0]) != 0x23)
        return false;
    if (uint8_t(datagram[3]) != 0xDA)
        return false;
    // Offset 4 must be 00 for bytes 5-6 to be read as a big-endian page. Otherwise echoed is -1,
    // which never matches a required page of 0 or more.
    const int echoed = datagram[4] == 0 ? (int(uint8_t(datagram[5])) << 8) | uint8_t(datagram[6]) : -1;
    if (slot.RequiredPage >= 0 && echoed != slot.RequiredPage)
        return false;
    // Data part: bytes 13..524 (hex characters 27..1050).
    const QByteArray data = datagram.mid(13, 512);
    slot.ResponseText = QString::fromLatin1(data.toHex().toUpper());
    slot.EchoedPage = echoed;
    slot.ResponseArrived = 1;
    return true;
}
