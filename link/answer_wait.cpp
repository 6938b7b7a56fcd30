/*
 * Polls the slot's arrival flag in the thread's event loop, with a precise single-shot timer set
 * to the time left, so a quiet loop still returns at the deadline.
 */
#include "link/answer_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

void WaitForAnswerInEventLoop(const ResponseSlotType &slot, int milliseconds)
{
    if (!QCoreApplication::instance())
        return;
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    // Wakes the loop at the deadline when nothing else does.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    while (!slot.ResponseArrived) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        // Restarted each turn with what remains: 500 ms asked and 320 ms gone starts it at 180.
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
