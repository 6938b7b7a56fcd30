#pragma once
// What the window shows while a download runs: values that follow each other thousands of
// times a second (a page number, a page's address on a progress bar). Each change costs the
// window a repaint and, with assistive technology attached, a notice; drawn for every page
// they cost more than the download itself, and nobody can read them that fast. So they are
// shown at a pace: a value comes at once when none was shown for the interval, else the
// latest one that came meanwhile when the interval is over. A value shown at once (the last
// page, the end of a session) overtakes one still waiting, so the final state is exact.
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QTimer;

class PacedShow : public QObject {
public:
    PacedShow(qint64 intervalMs, QObject *parent);
    qint64 intervalMs() const { return m_intervalMs; }

protected:
    // After a value has been kept as the one waiting: true when it is to be shown now (the
    // caller then shows it and calls shown()); else it goes out when the interval is over.
    bool dueNow();
    // A value has just been shown: the interval starts again, nothing waits any more.
    void shown();
    // A value shown at once did not change the screen: the one waiting is dropped, and the
    // interval goes on.
    void dropWaiting();
    virtual void showWaiting() = 0;

private:
    qint64 m_intervalMs;
    QTimer *m_timer;
    QElapsedTimer m_lastShown;
};

// The status line under the progress bars: what the program waits for. Its accessible name
// is the label's own while it is empty, followed by the text while it shows one.
class StatusLine : public PacedShow {
public:
    static constexpr qint64 kIntervalMs = 100;
    StatusLine(QLabel *label, QObject *parent);
    void show(const QString &text);     // at once
    void showSoon(const QString &text); // at the pace
    QString text() const;

private:
    void showWaiting() override { show(m_waiting); }
    QLabel *m_label;
    QString m_idleName; // the label's accessible name while the line is empty
    QString m_waiting;
};

// A progress bar moved page by page.
class PacedProgress : public PacedShow {
public:
    static constexpr qint64 kIntervalMs = 50; // twenty steps a second look smooth
    PacedProgress(QProgressBar *bar, QObject *parent);
    void setValue(int value);     // at once
    void setValueSoon(int value); // at the pace
    // Shows at once a value still waiting, if any.
    void flush();

private:
    void showWaiting() override { setValue(m_waiting); }
    QProgressBar *m_bar;
    int m_waiting = 0;
    bool m_haveWaiting = false;
};
