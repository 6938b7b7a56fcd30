#pragma once
// A transaction of its own on the connection, beside the shared one.
#include <memory>

namespace Firebird {
class ITransaction;
} // namespace Firebird

class FbDatabase;
class FbStatement;

// A transaction of its own on the connection, beside the shared one (write, nowait,
// read_committed, rec_version), for what must not wait for the shared transaction's
// commits. Rolled back when it ends; a disconnect rolls it back first.
class FbTransaction {
public:
    explicit FbTransaction(FbDatabase &db); // throws FbError when not connected
    ~FbTransaction();
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;
    bool isActive() const;
    void rollback(); // errors (a lost connection) only release it

private:
    friend class FbDatabase;
    friend class FbStatement;
    FbDatabase *database() const;            // null once the connection object is gone
    Firebird::ITransaction *handle() const; // null once ended
    void forgetDatabase();

    struct Impl;
    std::unique_ptr<Impl> d;
};
