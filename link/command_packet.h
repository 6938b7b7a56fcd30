#pragma once
// The controller's message frame: '#', a 16-bit length (whole packet), the body that
// starts with a command code, and a checksum byte that brings the byte sum to 0.
#include <QByteArray>
#include <QString>
#include <cstdint>

QString FrameCommand(QStringView body);

// Packet hex text to bytes: byte i is the low 8 bits of HexToInt64 of pair i; an odd
// last character is dropped.
QByteArray PacketBytes(QStringView packet);

// Body of the read-page command for a page address ("DA00" + 4 hex digits).
QString ReadPageBody(int pageAddress);
inline const QString TestSignalBody = QStringLiteral("CC00");

// The last accepted read-page answer and its arrival flag. Written by the answer handler
// and read by the download session, both on the thread of the link that owns the slot
// (the window's, or a collection worker's, each with a slot of its own).
struct ResponseSlotType {
    QString ResponseText;        // page data as upper-case hex, at most 1024 characters
    uint8_t ResponseArrived = 0; // 1 once an answer was taken since the session cleared it
    // Page address the last taken answer repeats in its bytes 4-6 (00 AH AL), or -1 when
    // byte 4 is not 00: a controller that echoes its page says which request it answers.
    int EchoedPage = -1;
    // While not -1, only answers that echo this page address are taken; the session sets it
    // once the controller has shown that it echoes.
    int RequiredPage = -1;
};
extern ResponseSlotType ResponseSlot;

// Recognises a read-page answer (at least 7 bytes, '#' first, 0xDA at offset 3) and puts
// its data part into `slot`; with `slot.RequiredPage` set, an answer that does not echo that
// page is dropped. Returns whether the datagram was taken.
bool TakeReadPageAnswer(ResponseSlotType &slot, const QByteArray &datagram);
