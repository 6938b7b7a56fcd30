#pragma once
// TZ set for the length of a scope (one test row), the one before restored afterwards.
#include <QByteArray>
#include <QtGlobal>
#include <ctime>

struct TimeZoneScope {
    explicit TimeZoneScope(const QByteArray &tz) : had(qEnvironmentVariableIsSet("TZ")), old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (had)
            qputenv("TZ", old);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;
    bool had;
    QByteArray old;
};
