#include "app/status_line.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

PacedShow::PacedShow(qint64 intervalMs, QObject *parent) : QObject(parent), m_intervalMs(intervalMs), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A timer may fire a little early.
        const qint64 since = m_lastShown.isValid() ? m_lastShown.elapsed() : m_intervalMs;
        if (since < m_intervalMs)
            m_timer->start(int(m_intervalMs - since));
        else
            showWaiting();
    });
}

bool PacedShow::dueNow()
{
    const qint64 since = m_lastShown.isValid() ? m_lastShown.elapsed() : m_intervalMs;
    if (since >= m_intervalMs)
        return true;
    if (!m_timer->isActive())
        m_timer->start(int(m_intervalMs - since));
    return false;
}

void PacedShow::shown()
{
    m_timer->stop();
    m_lastShown.start();
}

void PacedShow::dropWaiting()
{
    m_timer->stop();
}

StatusLine::StatusLine(QLabel *label, QObject *parent)
    : PacedShow(kIntervalMs, parent), m_label(label), m_idleName(label->accessibleName())
{
}

void StatusLine::show(const QString &text)
{
    if (m_label->text() != text) {
        m_label->setText(text);
        // A screen reader reads the line by its name: the name follows the text, so each
        // change it is told of (a name change) comes at the line's own pace.
        m_label->setAccessibleName(text.isEmpty() ? m_idleName : m_idleName + QStringLiteral(": ") + text);
        shown();
    } else {
        dropWaiting(); // a text still waiting is overtaken
    }
}

void StatusLine::showSoon(const QString &text)
{
    m_waiting = text;
    if (dueNow())
        show(text);
}

QString StatusLine::text() const
{
    return m_label->text();
}

PacedProgress::PacedProgress(QProgressBar *bar, QObject *parent) : PacedShow(kIntervalMs, parent), m_bar(bar) {}

void PacedProgress::setValue(int value)
{
    m_haveWaiting = false;
    m_bar->setValue(value);
    shown();
}

void PacedProgress::setValueSoon(int value)
{
    m_waiting = value;
    m_haveWaiting = true;
    if (dueNow())
        setValue(value);
}

void PacedProgress::flush()
{
    if (m_haveWaiting)
        setValue(m_waiting);
}
