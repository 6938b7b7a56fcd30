/*
 * Holds a controller's fb_dvs row locked, in a transaction of its own, for as long as this object
 * keeps that transaction. acquire reports a no-wait conflict as HeldElsewhere and lets any other
 * database error through.
 */
#include "dbload/controller_load_lock.h"

#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace {

// Firebird's status codes of a row held by another transaction in no-wait mode.
constexpr long kLockConflict = 335544345;   // isc_lock_conflict
constexpr long kUpdateConflict = 335544451; // isc_update_conflict
constexpr long kDeadlock = 335544336;       // isc_deadlock

} // namespace

ControllerLoadLock::ControllerLoadLock() = default;

ControllerLoadLock::~ControllerLoadLock()
{
    release();
}

void ControllerLoadLock::release()
{
    m_transaction.reset();
}

ControllerLoadLock::Outcome ControllerLoadLock::acquire(FbDatabase &db, const QString &controller)
{
    // A repeated acquire first drops the previous lock.
    release();
    // The transaction stays in a local until the lock succeeds. On NotListed, HeldElsewhere or a
    // thrown error, the local goes out of scope, which ends and rolls back the transaction, and
    // m_transaction stays empty.
    auto transaction = std::make_unique<FbTransaction>(db);
    try {
        FbStatement lock(*transaction, QStringLiteral("SELECT id FROM fb_dvs WHERE id = :id WITH LOCK"));
        lock.setText(QStringLiteral("id"), controller);
        if (!lock.firstRow())
            return Outcome::NotListed;
    } catch (const FbError &e) {
        // Any of the three codes, anywhere in the error's code list, counts as the row being held
        // by another transaction.
        if (e.hasCode(kLockConflict) || e.hasCode(kUpdateConflict) || e.hasCode(kDeadlock))
            return Outcome::HeldElsewhere;
        throw;
    }
    m_transaction = std::move(transaction);
    return Outcome::Held;
}

QString ControllerLoadLock::heldElsewhereMessage(const QString &controller)
{
    return QStringLiteral("Загрузка событий контроллера %1 уже выполняется на другом рабочем месте. "
                          "Повторите загрузку после её окончания")
        .arg(controller);
}

void ControllerLoadLock::acquireForRun(FbDatabase &db, const QString &controller)
{
    // NotListed lets the run go on without a lock.
    if (acquire(db, controller) == Outcome::HeldElsewhere)
        throw MovrelError(heldElsewhereMessage(controller));
}
