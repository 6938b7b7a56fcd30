#include "download/page_loop.h"
#include "download/event_records.h"

namespace {
constexpr int kRecordsPerPage = 32;
constexpr int kRecordDigits = 32;

// Between sessions every answer is judged alike.
class RequiredPageReset {
public:
    explicit RequiredPageReset(ResponseSlotType &slot) : m_slot(slot) { m_slot.RequiredPage = -1; }
    ~RequiredPageReset() { m_slot.RequiredPage = -1; }
    RequiredPageReset(const RequiredPageReset &) = delete;
    RequiredPageReset &operator=(const RequiredPageReset &) = delete;

private:
    ResponseSlotType &m_slot;
};

void keepRecords(const QString &pageData, QStringList &records)
{
    const QStringView data(pageData);
    for (int k = 0; k < kRecordsPerPage; ++k) {
        const qsizetype from = qsizetype(k) * kRecordDigits;
        if (from >= data.size())
            break; // the rest of a short answer gives empty slices, which are never kept
        const QStringView slice = data.mid(from, std::min<qsizetype>(kRecordDigits, data.size() - from));
        if (AcceptRawRecord(slice))
            records.append(slice.toString());
    }
}
} // namespace

PageLoopResult RunPageLoop(const PageLoop &loop, ResponseSlotType &slot, QStringList &records)
{
    PageLoopResult result;
    result.controller = loop.controller;
    const RequiredPageReset reset(slot);
    // A controller that repeats the page address in its answers to the first two pages is
    // held to it for the rest of the session: a late or doubled answer then cannot be taken
    // for the next page. Others are matched by order of arrival.
    const int secondPage = loop.firstPage + kPageStep;
    bool echoes = true;
    for (int address = loop.firstPage; address <= loop.lastPage; address += kPageStep) {
        const QString body = ReadPageBody(address);
        slot.ResponseArrived = 0;
        slot.RequiredPage = echoes && address > secondPage ? address : -1;
        if (loop.beforeSend)
            loop.beforeSend(address, false);
        loop.send(body);
        loop.wait();
        if (!slot.ResponseArrived) {
            // One resend; an answer to the first request that turns up now counts as well.
            if (loop.beforeSend)
                loop.beforeSend(address, true);
            loop.send(body);
            loop.wait();
            if (!slot.ResponseArrived) {
                if (loop.noAnswer)
                    loop.noAnswer(address);
                result.outcome = PageLoopResult::Outcome::NoAnswer;
                result.failedPage = address;
                return result;
            }
        }
        if (address <= secondPage && slot.EchoedPage != address)
            echoes = false;
        keepRecords(slot.ResponseText, records);
        ++result.pagesRead;
        if (loop.pageDone)
            loop.pageDone(address);
    }
    return result;
}
