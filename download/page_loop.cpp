#include "download/page_loop.h"
#include "download/event_records.h"
#include "link/answer_wait.h"

#include <QDeadlineTimer>
#include <deque>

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

void keep(QStringList &records, QStringView slice)
{
    records.append(slice.toString());
}
void keep(LineBlock &records, QStringView slice)
{
    records.append(slice);
}

template <class Records>
void keepRecords(const QString &pageData, Records &records)
{
    const QStringView data(pageData);
    for (int k = 0; k < kRecordsPerPage; ++k) {
        const qsizetype from = qsizetype(k) * kRecordDigits;
        if (from >= data.size())
            break; // the rest of a short answer gives empty slices, which are never kept
        const QStringView slice = data.mid(from, std::min<qsizetype>(kRecordDigits, data.size() - from));
        if (AcceptRawRecord(slice))
            keep(records, slice);
    }
}

// The second page got an answer that repeats the first page's address: a late or doubled
// copy of the first page's answer, or the answer of a controller that writes zeros where
// others repeat the page (the first page's address is 0000). Only an answer that repeats this
// page's own address tells them apart, so it is given a short while. Returns whether it came,
// the slot then holding it (what came before it were copies of the first page's answer).
// Otherwise the answer already taken is this page's and the slot holds it again; answers
// that came meanwhile go to `carried`, in order, for the next pages, as they would have been
// taken there by order of arrival.
bool awaitOwnEcho(const PageLoop &loop, ResponseSlotType &slot, int address, std::deque<QString> &carried)
{
    const QString taken = slot.ResponseText;
    const int takenEcho = slot.EchoedPage;
    std::deque<QString> meanwhile;
    const QDeadlineTimer deadline(kEchoGraceMs, Qt::PreciseTimer);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        slot.ResponseArrived = 0;
        if (loop.waitAtMost)
            loop.waitAtMost(int(left));
        else
            WaitForAnswerInEventLoop(slot, int(left));
        if (!slot.ResponseArrived)
            break;
        if (slot.EchoedPage == address)
            return true;
        meanwhile.push_back(slot.ResponseText);
    }
    slot.ResponseText = taken;
    slot.EchoedPage = takenEcho;
    slot.ResponseArrived = 1;
    carried = std::move(meanwhile);
    return false;
}
template <class Records>
PageLoopResult runPageLoop(const PageLoop &loop, ResponseSlotType &slot, Records &records)
{
    PageLoopResult result;
    result.controller = loop.controller;
    const RequiredPageReset reset(slot);
    // A controller that repeats the page address in its answers to the first two pages is
    // held to it for the rest of the session: a late or doubled answer then cannot be taken
    // for the next page. Others are matched by order of arrival; telling them apart costs
    // them no answer, and at most one short wait on the second page.
    const int secondPage = loop.firstPage + kPageStep;
    bool echoes = true;
    std::deque<QString> carried;
    for (int address = loop.firstPage; address <= loop.lastPage; address += kPageStep) {
        const QString body = ReadPageBody(address);
        slot.ResponseArrived = 0;
        slot.RequiredPage = echoes && address > secondPage ? address : -1;
        if (loop.beforeSend)
            loop.beforeSend(address, false);
        loop.send(body);
        if (!carried.empty()) {
            // Came during the second page's short wait: the next answer in order of arrival.
            slot.ResponseText = carried.front();
            slot.ResponseArrived = 1;
            carried.pop_front();
        } else {
            loop.wait();
        }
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
        if (address == loop.firstPage && slot.EchoedPage != address) {
            echoes = false;
        } else if (address == secondPage && echoes && slot.EchoedPage != address) {
            // A copy of the first page's answer decides nothing by itself; any other answer
            // shows a controller that does not repeat its pages.
            echoes = slot.EchoedPage == loop.firstPage && awaitOwnEcho(loop, slot, address, carried);
        }
        keepRecords(slot.ResponseText, records);
        ++result.pagesRead;
        if (loop.pageDone)
            loop.pageDone(address);
    }
    return result;
}
} // namespace

namespace {
// The most records the loop's pages can hold.
qsizetype mostRecords(const PageLoop &loop)
{
    const qsizetype pages = loop.lastPage >= loop.firstPage ? (loop.lastPage - loop.firstPage) / kPageStep + 1 : 0;
    return pages * kRecordsPerPage;
}
} // namespace

PageLoopResult RunPageLoop(const PageLoop &loop, ResponseSlotType &slot, QStringList &records)
{
    // Room for every record at once, as below: the list grown by doubling ends up to a third
    // larger than a full memory needs.
    records.reserve(records.size() + mostRecords(loop));
    return runPageLoop(loop, slot, records);
}

PageLoopResult RunPageLoop(const PageLoop &loop, ResponseSlotType &slot, LineBlock &records)
{
    // Room for every record the pages can hold, taken once: growing by doubling would hold
    // the old and the new buffer at once, near the end of a full memory. The system gives
    // the pages of the room as they are written.
    const qsizetype most = mostRecords(loop);
    records.reserve(records.size() + most, records.text().size() + most * kRecordDigits);
    return runPageLoop(loop, slot, records);
}
