#pragma once
// The loading run: the events of a period, taken from EventList lines, stored in the
// database under the controller they were read from. Each new event is committed on its
// own, so an error ends the run without undoing what was stored before it.
#include "base/program_variant.h"
#include "base/zero_date_time.h"
#include "download/line_block.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class FbDatabase;

struct LoadRequest {
    LineBlock lines;         // EventList lines; those without a valid time are passed over
    QDate first, last;       // the period's first and last day; invalid reads as the zero date
    QString listController;  // the controller the lines were read from; empty when not known
    QString fieldController; // the controller the operator names now (the MAC field)
    // Or the lines as the window keeps them: the list shares the window's strings, so a full
    // memory is not copied for the run. One of `lines` and `eventList` is empty.
    QStringList eventList = {};

    qsizetype lineCount() const { return lines.isEmpty() ? eventList.size() : lines.size(); }
};

struct LoadCounters {
    int loaded = 0;     // events stored
    int duplicates = 0; // events found stored already
    int lines = 0;      // lines looked at, for the progress bar
};

class LoadRun {
public:
    // Called with the counters at most every kReportIntervalMs during the run, once at its
    // end, and once before an error leaves run().
    using Report = std::function<void(const LoadCounters &)>;
    static constexpr qint64 kReportIntervalMs = 60;

    // `database` may be null or not connected: the run then fails at the first event of the
    // period, as it does without a connection.
    LoadRun(FbDatabase *database, KeyVariant keys);

    // Events belong to the controller they were read from; storing them under whatever the
    // MAC field shows now would file them under another controller. The operator's message
    // when the request names two controllers, else none.
    static std::optional<QString> refusal(const LoadRequest &request);
    // The controller the events are stored under.
    static QString controllerOf(const LoadRequest &request);

    // Runs the request (which must not be refused). Database errors, a controller held by
    // another workstation and a key holder that cannot be stored are thrown as MovrelError.
    LoadCounters run(const LoadRequest &request, const Report &report = {});

private:
    void loop(const LoadRequest &request, LoadCounters &counters, const Report &report);

    FbDatabase *m_database;
    KeyVariant m_keys;
};
