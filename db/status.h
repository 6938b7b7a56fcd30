#pragma once
// The status object of one client-library call, and the turn of its errors into FbError.
#include "db/client_library.h"

#include <firebird/Interface.h>

#include <type_traits>
#include <vector>

class FbStatus {
public:
    explicit FbStatus(FbClientLibrary *lib)
        : m_lib(lib), m_status(lib->master()->getStatus()), m_wrapper(m_status)
    {
    }
    ~FbStatus() { m_status->dispose(); }
    FbStatus(const FbStatus &) = delete;
    FbStatus &operator=(const FbStatus &) = delete;

    // Runs `body`, turning a client-library exception into FbError.
    template <class F>
    std::invoke_result_t<F, Firebird::ThrowStatusWrapper *> guard(F &&body)
    {
        try {
            return body(&m_wrapper);
        } catch (const Firebird::FbException &e) {
            raise(m_lib, e.getStatus());
        }
    }

    // Throws the error of `status` as FbError: the formatted text plus the codes.
    [[noreturn]] static void raise(FbClientLibrary *lib, Firebird::IStatus *status);
    // The engine's codes (isc_arg_gds) of `status`, in order.
    static std::vector<long> codes(Firebird::IStatus *status);

private:
    FbClientLibrary *m_lib;
    Firebird::IStatus *m_status;
    Firebird::ThrowStatusWrapper m_wrapper;
};
