#pragma once
// One owning class for the client library's handles that end with a call of their own:
// attachment (detach), transaction (rollback), cursor (close) and statement (free). An
// exception never leaks a handle, whatever the state of the link.
#include "db/client_library.h"

#include <firebird/Interface.h>

#include <memory>

template <class T, auto End>
class FbHandle {
public:
    FbHandle(FbClientLibrary *lib, T *handle) : m_lib(lib), m_handle(handle) {}
    ~FbHandle() { end(); }
    FbHandle(const FbHandle &) = delete;
    FbHandle &operator=(const FbHandle &) = delete;

    T *get() const { return m_handle; }
    // The client library has freed the handle itself (a committed transaction).
    void forget() { m_handle = nullptr; }

    // Ends the handle with its closing call. When that call fails (a lost connection) the
    // handle is only released, so nothing leaks.
    void end() noexcept
    {
        if (!m_handle)
            return;
        T *handle = m_handle;
        m_handle = nullptr;
        Firebird::IStatus *s = m_lib->master()->getStatus();
        Firebird::CheckStatusWrapper st(s);
        (handle->*End)(&st);
        if (st.getState() & Firebird::IStatus::STATE_ERRORS)
            handle->release();
        s->dispose();
    }

private:
    FbClientLibrary *m_lib;
    T *m_handle;
};

using FbAttachmentHandle = FbHandle<Firebird::IAttachment, &Firebird::IAttachment::detach<Firebird::CheckStatusWrapper>>;
// A transaction dropped without commit is rolled back.
using FbTransactionHandle =
    FbHandle<Firebird::ITransaction, &Firebird::ITransaction::rollback<Firebird::CheckStatusWrapper>>;
using FbCursorHandle = FbHandle<Firebird::IResultSet, &Firebird::IResultSet::close<Firebird::CheckStatusWrapper>>;
using FbStatementHandle = FbHandle<Firebird::IStatement, &Firebird::IStatement::free<Firebird::CheckStatusWrapper>>;

// Owning pointer for the reference-counted interfaces (metadata, builders, providers).
template <class T>
struct FbReleased {
    void operator()(T *p) const
    {
        if (p)
            p->release();
    }
};
template <class T>
using FbRef = std::unique_ptr<T, FbReleased<T>>;
