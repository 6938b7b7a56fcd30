// The answer handler on arbitrary datagrams: only read-page answers are taken, and the
// page text is upper-case hex of at most 512 bytes.
#include "link/command_packet.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    ResponseSlotType slot;
    slot.ResponseText = QStringLiteral("KEEP");
    const bool taken = TakeReadPageAnswer(slot, datagram);
    const bool shouldTake = size >= 7 && data[0] == 0x23 && data[3] == 0xDA;
    check(taken == shouldTake);
    check(slot.ResponseArrived == (taken ? 1 : 0));
    if (!taken) {
        check(slot.ResponseText == QStringLiteral("KEEP"));
        return 0;
    }
    const qsizetype expectedBytes = size > 13 ? qMin<qsizetype>(qsizetype(size) - 13, 512) : 0;
    check(slot.ResponseText.size() == 2 * expectedBytes);
    for (QChar c : slot.ResponseText)
        check((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    check(QByteArray::fromHex(slot.ResponseText.toLatin1()) == datagram.mid(13, 512));
    return 0;
}
