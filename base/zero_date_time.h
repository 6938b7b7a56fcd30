#pragma once
// The zero date-time of the date fields and the loading run's period.
#include <QDateTime>

// The zero date-time (30 December 1899 00:00): what an empty or unreadable date field reads as.
// It sorts before every event time.
inline QDateTime ZeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
}
