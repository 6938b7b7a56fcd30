/*
 * Starts a transaction of its own on an FbDatabase's attachment and ends it by rollback. The
 * database is told of it at start (enrol) and when it goes (leave), and forgetDatabase cuts that
 * link.
 */
#include "db/transaction.h"

#include "db/database.h"
#include "db/handle.h"
#include "db/status.h"

using namespace Firebird;

struct FbTransaction::Impl {
    FbDatabase *db = nullptr;
    std::unique_ptr<FbTransactionHandle> transaction;
};

FbTransaction::FbTransaction(FbDatabase &db) : d(std::make_unique<Impl>())
{
    IAttachment *attachment = db.attachment();
    if (!attachment)
        throw FbError(QStringLiteral("The database is not connected"));
    // One static parameter block serves every transaction: version 3, write, no wait, read
    // committed with record versions.
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                                        isc_tpb_rec_version};
    FbStatus st(db.library());
    ITransaction *t = db.watch(
        [&] { return st.guard([&](ThrowStatusWrapper *w) { return attachment->startTransaction(w, sizeof tpb, tpb); }); });
    // The database and handle are stored only after startTransaction succeeds, so a failure leaves
    // nothing enrolled.
    d->db = &db;
    d->transaction = std::make_unique<FbTransactionHandle>(db.library(), t);
    db.enrol(this);
}

FbTransaction::~FbTransaction()
{
    rollback();
    // After forgetDatabase the pointer is null and there is no database to leave.
    if (d->db)
        d->db->leave(this);
}

bool FbTransaction::isActive() const
{
    return d->transaction != nullptr;
}

void FbTransaction::rollback()
{
    d->transaction.reset(); // a transaction dropped without commit is rolled back
}

FbDatabase *FbTransaction::database() const
{
    return d->db;
}

ITransaction *FbTransaction::handle() const
{
    // Null once rollback has released the handle.
    return d->transaction ? d->transaction->get() : nullptr;
}

void FbTransaction::forgetDatabase()
{
    d->db = nullptr;
}
