#pragma once
// Keeps two workstations from loading events of one controller at the same time.
//
// Each loading run asks whether an event is stored and inserts it when it is not; two runs
// of the same list at once can both find an event missing and both store it. A run claims
// its controller in its own attachment: it sets the session variable MOVREL_LOAD to the
// controller's MAC (RDB$SET_CONTEXT, USER_SESSION) and then looks in the monitoring table
// MON$CONTEXT_VARIABLES for another attachment that holds the same MAC. When one does, it
// takes its claim back and refuses. Nothing of the site's tables is locked or written, so
// the site's own software can edit fb_dvs during a load, and fb_dvs may be a view.
//
// The claim lives and dies with the attachment: a workstation that crashes or is cut off
// frees it when the server ends its attachment. Of two runs that claim in the same instant
// the older attachment loads and the newer one refuses; neither stores twice. The MAC is
// compared in upper case, so "00112233ab01" and "00112233AB01" are one controller.
//
// Not covered: a program that stores events without claiming is not held back; and only an
// attachment that may read every attachment's monitoring rows (SYSDBA, the database owner,
// as the program attaches) sees the claims of others.
#include <QString>

class FbDatabase;

class ControllerLoadClaim {
public:
    enum class Outcome {
        Held,          // this attachment holds the claim until release()
        HeldElsewhere, // another attachment holds it; this one took its own claim back
    };

    ControllerLoadClaim();
    ~ControllerLoadClaim(); // releases the claim
    ControllerLoadClaim(const ControllerLoadClaim &) = delete;
    ControllerLoadClaim &operator=(const ControllerLoadClaim &) = delete;

    // Claims `controller` on `db`'s attachment. A database error (a lost connection, no
    // access to the monitoring tables) is thrown as FbError, with no claim left behind.
    Outcome acquire(FbDatabase &db, const QString &controller);
    // Takes the claim back. Never throws: on a lost connection the claim has ended with it.
    void release() noexcept;
    bool isHeld() const { return m_db != nullptr; }

    // Claims the controller for a loading run. Throws the operator's message when another
    // workstation holds it, or when the claim cannot be checked (the engine's words as the
    // message's detail).
    void acquireForRun(FbDatabase &db, const QString &controller);
    static QString heldElsewhereMessage(const QString &controller);
    static QString notCheckedMessage(const QString &controller);

    // The key of a controller's claim: its MAC in upper case.
    static QString keyOf(const QString &controller);

private:
    FbDatabase *m_db = nullptr;
};
