#pragma once
// EventList lines made up for loading runs.
#include <QDateTime>
#include <QString>
#include <QStringList>

// One EventList line as a download keeps it: the time (year from 2000, month, day, hour,
// minute, second), three bytes the loading run does not read (C0FFEE, so that a run that
// read them would show it), the key number, evnh, evn and two more unread bytes.
QString EventLine(const QDateTime &t, quint32 key, int evnh = 1, int evn = 2);

// `n` events one second apart from `first`, event i with key 010000 + i % keys, evnh 1, evn 2.
QStringList EventLines(int n, const QDateTime &first, int keys = 50);
