#include "dbload/load_run.h"

#include "base/movrel_error.h"
#include "db/database.h"
#include "db/statement.h"
#include "dbload/controller_load_claim.h"
#include "dbload/key_variant.h"
#include "download/event_records.h"

#include <QElapsedTimer>
#include <memory>

namespace {

// The database column has no time zone, and neither has a controller's clock: the layer
// stores the calendar fields as given. A UTC-spec value carries them without any local-time
// conversion, so an event inside a daylight-saving gap keeps its time (and no time-zone
// lookup is paid per event).
QDateTime timestampOf(const EventTime &t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

// Bounds of a day on the events' time line.
EventTime dayStart(const QDate &d)
{
    return EventTime{d.year(), d.month(), d.day(), 0, 0, 0};
}
EventTime dayEnd(const QDate &d)
{
    return EventTime{d.year(), d.month(), d.day(), 23, 59, 59};
}

// The three statements of the run's key variant, prepared when the first event of the
// period needs them and kept for the rest of the run.
struct LoadStatements {
    LoadStatements(FbDatabase &db, const KeyVariantSql &sql, bool eightByte)
        : duplicate(db, sql.duplicateQuery), keyHolder(db, sql.keyHolderQuery), insert(db, sql.insert),
          eightByte(eightByte)
    {
    }

    // The event is in fb_evn already (the same controller, key, time and event codes).
    bool stored(const QString &dvs, const EventLineFields &f, const QDateTime &dt)
    {
        duplicate.setText(QStringLiteral("dvs"), dvs);
        duplicate.setText(QStringLiteral("uid"), f.uid);
        if (eightByte)
            duplicate.setInt64(QStringLiteral("ekey"), f.keyValue);
        duplicate.setTimestamp(QStringLiteral("dt"), dt);
        duplicate.setInt32(QStringLiteral("evn"), f.evn);
        duplicate.setInt32(QStringLiteral("evnh"), f.evnh);
        return duplicate.firstRow();
    }

    // The user who held the key at the event's time: "0" for an event without a key or a key
    // nobody held, the empty text for a holder stored as NULL.
    QString holderOf(const EventLineFields &f, const QDateTime &dt)
    {
        if (f.uid == NoKeyUid())
            return QStringLiteral("0");
        if (eightByte)
            keyHolder.setInt64(QStringLiteral("st"), f.keyValue);
        else
            keyHolder.setText(QStringLiteral("st"), FormatKeyNumber(f.uid));
        keyHolder.setTimestamp(QStringLiteral("chd"), dt);
        if (!keyHolder.firstRow())
            return QStringLiteral("0");
        return keyHolder.isNull(0) ? QString() : keyHolder.text(0);
    }

    void store(const QString &dvs, const EventLineFields &f, const QDateTime &dt, const QString &usr)
    {
        insert.setTimestamp(QStringLiteral("dt"), dt);
        insert.setText(QStringLiteral("dvs"), dvs);
        insert.setInt32(QStringLiteral("evn"), f.evn);
        insert.setInt32(QStringLiteral("evnh"), f.evnh);
        insert.setText(QStringLiteral("uid"), f.uid);
        insert.setInt64(QStringLiteral("idh"), 0);
        insert.setInt64(QStringLiteral("usr"), StrToInt64OrZero(usr));
        if (eightByte) {
            insert.setInt64(QStringLiteral("ekey"), f.keyValue);
            insert.setText(QStringLiteral("ekeyh"), f.eightByteKeyText());
        }
        insert.execute();
    }

    FbStatement duplicate;
    FbStatement keyHolder;
    FbStatement insert;
    const bool eightByte;
};

} // namespace

LoadRun::LoadRun(FbDatabase *database, KeyVariant keys) : m_database(database), m_keys(keys) {}

QString LoadRun::controllerOf(const LoadRequest &request)
{
    return request.listController.isEmpty() ? request.fieldController : request.listController;
}

std::optional<QString> LoadRun::refusal(const LoadRequest &request)
{
    if (controllerOf(request) == request.fieldController)
        return std::nullopt;
    return QStringLiteral("События считаны из контроллера %1, а в поле MAC указан «%2». "
                          "Выберите контроллер %1 или считайте события заново. Ничего не загружено.")
        .arg(request.listController, request.fieldController);
}

LoadCounters LoadRun::run(const LoadRequest &request, const Report &report)
{
    LoadCounters counters;
    try {
        loop(request, counters, report);
    } catch (...) {
        // The operator sees the last line completed before the error is reported.
        if (report)
            report(counters);
        throw;
    }
    if (report)
        report(counters);
    return counters;
}

void LoadRun::loop(const LoadRequest &request, LoadCounters &counters, const Report &report)
{
    const QString dvs = controllerOf(request);
    const LineBlock &block = request.lines;
    const QStringList &list = request.eventList;
    const bool fromList = block.isEmpty();
    const int n = static_cast<int>(request.lineCount());

    // Event times are whole seconds, so the last second of the end day is the end's 23:59:59.999.
    // An empty field reads as the zero date, before every event.
    const QDate zeroDay = ZeroDateTime().date();
    const int64_t start = dayStart(request.first.isValid() ? request.first : zeroDay).key();
    const int64_t end = dayEnd(request.last.isValid() ? request.last : zeroDay).key();

    ControllerLoadClaim claim; // one run per controller across workstations
    std::unique_ptr<LoadStatements> st;
    QElapsedTimer sinceShown;
    sinceShown.start();

    for (int i = 0; i < n; ++i) {
        const std::optional<EventTime> t = fromList ? DecodeEventTime(QStringView(list.at(i))) : DecodeEventTime(block.at(i));
        if (!t)
            continue;
        const int64_t when = t->key();
        if (when >= start && when <= end) {
            if (!st) {
                if (!m_database || !m_database->isConnected())
                    throw MovrelError(QStringLiteral("Нет соединения с базой данных"));
                claim.acquireForRun(*m_database, dvs);
                st = std::make_unique<LoadStatements>(*m_database, SqlOf(m_keys), m_keys == KeyVariant::EightByte);
            }
            const EventLineFields f = fromList ? DeriveEventLineFields(list.at(i)) : DeriveEventLineFields(block.line(i));
            const QDateTime dt = timestampOf(*t);
            if (st->stored(dvs, f, dt)) {
                ++counters.duplicates;
            } else {
                st->store(dvs, f, dt, st->holderOf(f, dt));
                try {
                    m_database->commit();
                } catch (...) {
                    // The insert must not stay pending: the next run would take it for a
                    // duplicate, and the end of the program would drop it.
                    m_database->rollback();
                    throw;
                }
                ++counters.loaded;
            }
        }
        counters.lines = i + 1;
        // Refreshing the counters costs far more than checking a duplicate; the operator is
        // brought up to date a few times a second and when the run ends.
        if (report && sinceShown.elapsed() >= kReportIntervalMs) {
            report(counters);
            sinceShown.restart();
        }
    }
}
