#pragma once
// How full a controller's memory was when it was read, and which events it may have
// overwritten before the site collected them.
//
// A controller keeps its last 196,608 event records (6144 pages of 32) and writes each new
// one over its oldest. When the site's newest stored event of the controller is older than
// the oldest event left in its memory, the events recorded in between were in the memory once
// and are gone now, unless nothing happened then. The operator is told; nothing is stored
// differently.
//
// The check reads fb_evn only and uses the site's own index on (dt, dvs): with it an event
// of the controller at or after the memory's oldest is found in a few fetches (the usual
// case, where collections overlap). Only when there is none is the newest older one looked
// for, window by window backwards from the memory's oldest, each window an index range; the
// plain MAX(dt) ... WHERE dvs = ? would read the whole table (PLAN NATURAL) every session.
#include "download/event_records.h"

#include <QString>
#include <optional>

class FbDatabase;

inline constexpr int kMemoryRecords = 196608;

// From the site's newest stored event of a controller to the oldest event in its memory.
struct OverwrittenPeriod {
    EventTime from;
    EventTime to;
};

struct MemoryFill {
    int records = 0;                                // records the memory held
    std::optional<OverwrittenPeriod> overwritten;  // none when nothing can have been lost
    QString failure;                                // the engine's words when the check failed
};

// The newest event of `controller` (as the site spells it) that fb_evn holds when it is
// older than `memoryOldest`; none when fb_evn holds one at or after it, or none at all.
// Throws FbError.
std::optional<OverwrittenPeriod> FindOverwrittenPeriod(FbDatabase &db, const QString &controller,
                                                       const EventTime &memoryOldest);

// What a completed session tells about the memory. `database` may be null or not connected,
// and `events` zero (an empty memory): nothing is looked up then. A failed lookup is no
// failure of the session: it leaves `overwritten` empty and says why in `failure`.
MemoryFill CheckMemoryFill(FbDatabase *database, const QString &controller, int records, int events,
                           const EventTime &memoryOldest);

// An event time as "2026-03-01T10:00:00" (the collection's line and JSON).
QString IsoEventTime(const EventTime &t);
