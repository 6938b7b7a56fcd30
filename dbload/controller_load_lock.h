#pragma once
// Keeps two workstations from loading events of one controller at the same time.
//
// Each loading run asks whether an event is stored and inserts it when it is not; two runs
// of the same list at once can both find an event missing and both store it. While a run
// loads, it holds a lock on its controller's row of fb_dvs ("SELECT ... WITH LOCK") in a
// transaction of its own, apart from the shared transaction that commits every event. A
// second run of the same controller, in this or any other program attached to the database,
// then fails at once to take the lock (no-wait) and stores nothing. The site's schema is
// left as it is; the row itself is not changed, and the lock transaction is rolled back.
//
// Not covered: a controller without a row in fb_dvs has nothing to lock, so its run goes on
// unguarded; a program that stores events without taking this lock is not held back; and a
// user editing the controller's row in an open transaction blocks loads of that controller
// (and is blocked by them) until one of the two ends.
#include <QString>
#include <memory>

class FbDatabase;
class FbTransaction;

class ControllerLoadLock {
public:
    enum class Outcome {
        Held,          // the run holds the controller's row until this object ends
        NotListed,     // the controller has no row in fb_dvs: nothing to lock
        HeldElsewhere, // another run (or a user's open edit of the row) holds it
    };

    ControllerLoadLock();
    ~ControllerLoadLock(); // releases the lock (rolls its transaction back)
    ControllerLoadLock(const ControllerLoadLock &) = delete;
    ControllerLoadLock &operator=(const ControllerLoadLock &) = delete;

    // Takes the lock on `controller`'s row. Database errors other than a lock conflict
    // (a lost connection, a missing table) are thrown as FbError.
    Outcome acquire(FbDatabase &db, const QString &controller);
    void release();

    // Takes the lock for a loading run, or throws the operator's message when another
    // workstation holds it.
    void acquireForRun(FbDatabase &db, const QString &controller);
    static QString heldElsewhereMessage(const QString &controller);

private:
    std::unique_ptr<FbTransaction> m_transaction;
};
