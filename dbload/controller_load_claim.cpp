#include "dbload/controller_load_claim.h"

#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// Sets or clears (NULL) this attachment's claim. USER_SESSION variables belong to the
// attachment, not to the transaction: the short transaction that sets one may end any way.
const QString kSetClaim =
    QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', 'MOVREL_LOAD', :mac) FROM RDB$DATABASE");
const QString kClearClaim =
    QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', 'MOVREL_LOAD', NULL) FROM RDB$DATABASE");
// The monitoring tables are a snapshot taken at their first read in a transaction: read in a
// transaction of its own that has read none before, they show every claim set until now.
// The other attachments that claim the same controller, the oldest first.
const QString kClaimedElsewhere = QStringLiteral(
    "SELECT MON$ATTACHMENT_ID, CURRENT_CONNECTION FROM MON$CONTEXT_VARIABLES "
    "WHERE MON$VARIABLE_NAME = 'MOVREL_LOAD' AND MON$VARIABLE_VALUE = :mac "
    "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION ORDER BY MON$ATTACHMENT_ID");

// How long a claim waits for a newer attachment's claim of the same controller to be taken
// back (a run that started in the same instant and saw this one), and how often it looks.
constexpr int kSettleMs = 1000;
constexpr int kSettleStepMs = 50;

void setClaim(FbDatabase &db, const QString *key)
{
    FbTransaction transaction(db);
    if (key) {
        FbStatement set(transaction, kSetClaim);
        set.setText(QStringLiteral("mac"), *key);
        set.firstRow();
    } else {
        FbStatement clear(transaction, kClearClaim);
        clear.firstRow();
    }
}

} // namespace

ControllerLoadClaim::ControllerLoadClaim() = default;

ControllerLoadClaim::~ControllerLoadClaim()
{
    release();
}

QString ControllerLoadClaim::keyOf(const QString &controller)
{
    return controller.toUpper();
}

void ControllerLoadClaim::release() noexcept
{
    if (!m_db)
        return;
    FbDatabase &db = *m_db;
    m_db = nullptr;
    try {
        if (db.isConnected())
            setClaim(db, nullptr);
    } catch (...) {
        // A claim that cannot be cleared ends with its attachment.
    }
}

// The oldest other claim of the controller decides: an older one wins at once. Only newer
// ones: each of them has seen this claim or will, and takes its own back, unless it looked
// before this one was set and is loading; so they are given a moment, and a claim still
// there after it wins. Two runs of one controller never both go on, and of two that start
// together one loads.
ControllerLoadClaim::Outcome ControllerLoadClaim::acquire(FbDatabase &db, const QString &controller)
{
    release();
    const QString key = keyOf(controller);
    bool elsewhere = false;
    try {
        setClaim(db, &key);
        m_db = &db;
        QElapsedTimer settling;
        settling.start();
        for (;;) {
            FbTransaction look(db);
            FbStatement others(look, kClaimedElsewhere);
            others.setText(QStringLiteral("mac"), key);
            if (!others.firstRow())
                break;
            const bool older = others.text(0).toLongLong() < others.text(1).toLongLong();
            if (older || settling.elapsed() >= kSettleMs) {
                elsewhere = true;
                break;
            }
            others.close();
            look.rollback();
            QThread::msleep(kSettleStepMs);
        }
    } catch (...) {
        release();
        throw;
    }
    if (elsewhere) {
        release();
        return Outcome::HeldElsewhere;
    }
    return Outcome::Held;
}

QString ControllerLoadClaim::heldElsewhereMessage(const QString &controller)
{
    return QStringLiteral("Загрузка событий контроллера %1 уже выполняется на другом рабочем месте. "
                          "Повторите загрузку после её окончания")
        .arg(controller);
}

QString ControllerLoadClaim::notCheckedMessage(const QString &controller)
{
    return QStringLiteral("Не удалось проверить, не выполняется ли загрузка событий контроллера %1 "
                          "на другом рабочем месте. Ничего не загружено")
        .arg(controller);
}

void ControllerLoadClaim::acquireForRun(FbDatabase &db, const QString &controller)
{
    Outcome outcome;
    try {
        outcome = acquire(db, controller);
    } catch (const MovrelError &e) {
        throw MovrelError(notCheckedMessage(controller), e.detail().isEmpty() ? e.text() : e.detail());
    }
    if (outcome == Outcome::HeldElsewhere)
        throw MovrelError(heldElsewhereMessage(controller));
}
