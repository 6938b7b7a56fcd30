#include "app/tform1_accessibility.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

namespace {

// One throttled bar: when its last notice went out, and the timer for one held back.
struct BarNotices {
    QPointer<QProgressBar> bar;
    QElapsedTimer lastSent;
    QTimer *heldBack = nullptr; // a child of the bar
};

QHash<const QObject *, BarNotices *> &throttledBars()
{
    static QHash<const QObject *, BarNotices *> bars;
    return bars;
}

QAccessible::UpdateHandler previousHandler = nullptr;
void throttlingHandler(QAccessibleEvent *event);

// Hands a notice on as if no handler of ours were there: to the handler installed before
// ours, or to the platform's accessibility bridge.
void passOn(QAccessibleEvent *event)
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(previousHandler);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

void sendHeldBack(BarNotices *notices)
{
    QProgressBar *bar = notices->bar;
    if (!bar || !bar->isVisible())
        return;
    const qint64 since = notices->lastSent.elapsed();
    if (since < kAccessibleValueIntervalMs) { // a timer may fire a little early
        notices->heldBack->start(int(kAccessibleValueIntervalMs - since));
        return;
    }
    notices->lastSent.start();
    QAccessibleValueChangeEvent event(bar, bar->value());
    passOn(&event);
}

void throttlingHandler(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::ValueChanged) {
        if (BarNotices *notices = throttledBars().value(event->object())) {
            const qint64 since = notices->lastSent.isValid() ? notices->lastSent.elapsed() : kAccessibleValueIntervalMs;
            if (since < kAccessibleValueIntervalMs) {
                if (!notices->heldBack->isActive())
                    notices->heldBack->start(int(kAccessibleValueIntervalMs - since));
                return;
            }
            notices->heldBack->stop();
            notices->lastSent.start();
        }
    }
    passOn(event);
}

} // namespace

void ThrottleAccessibleValueNotices(QProgressBar *bar)
{
    if (throttledBars().contains(bar))
        return;
    static const bool installed = [] {
        previousHandler = QAccessible::installUpdateHandler(throttlingHandler);
        return true;
    }();
    Q_UNUSED(installed);
    auto *notices = new BarNotices;
    notices->bar = bar;
    notices->heldBack = new QTimer(bar);
    notices->heldBack->setSingleShot(true);
    notices->heldBack->setTimerType(Qt::PreciseTimer);
    QObject::connect(notices->heldBack, &QTimer::timeout, bar, [notices] { sendHeldBack(notices); });
    throttledBars().insert(bar, notices);
    QObject::connect(bar, &QObject::destroyed, [bar] { delete throttledBars().take(bar); });
}
