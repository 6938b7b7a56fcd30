#pragma once
// Small values shared by the window and the widget-free parts.
#include <QDateTime>
#include <QString>

// Caption of the information boxes and the program's name on the taskbar; the same in both programs.
inline const QString &ApplicationTitle()
{
    static const QString title = QStringLiteral("ЛУМЕР Контроль доступа - Считыватель");
    return title;
}

// The zero date-time (30 December 1899 00:00): what an empty or unreadable date field reads as.
// It sorts before every event time.
inline QDateTime ZeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
}

inline bool IsZeroDateTime(const QDateTime &dt)
{
    return !dt.isValid() || dt == ZeroDateTime();
}

// How keys are matched and stored by the loading run; fixed when a program is built.
enum class KeyVariant {
    EightByte, // movrel_8b: uid text and 64-bit key value, 16-digit key text
    SixByte,   // movrel: uid text only; key history searched as "NNN-NNNNN"
};
