/*
 * Saves the SIGINT and SIGTERM actions at construction and puts them back at destruction,
 * replacing whatever was installed in between.
 */
#include "db/stop_signals.h"

#include <csignal>

struct KeepStopSignals::Saved {
    struct sigaction interrupt {}, terminate {};
};

KeepStopSignals::KeepStopSignals() : m_saved(std::make_unique<Saved>())
{
    sigaction(SIGINT, nullptr, &m_saved->interrupt);
    sigaction(SIGTERM, nullptr, &m_saved->terminate);
}

KeepStopSignals::~KeepStopSignals()
{
    sigaction(SIGINT, &m_saved->interrupt, nullptr);
    sigaction(SIGTERM, &m_saved->terminate, nullptr);
}
