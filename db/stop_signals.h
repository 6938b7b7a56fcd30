#pragma once
// The client library catches SIGINT and SIGTERM to shut its engine down, and the process
// then goes on running: a program that cannot be stopped. Whatever the program had before
// (normally the default: end the process) is put back when this guard ends; committed data
// is on disk already. Nothing to keep on Windows, which has no such signals.
#include <memory>

class KeepStopSignals {
public:
    KeepStopSignals();
    ~KeepStopSignals();
    KeepStopSignals(const KeepStopSignals &) = delete;
    KeepStopSignals &operator=(const KeepStopSignals &) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};
