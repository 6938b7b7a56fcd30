/*
 * Keeps nothing: Saved is empty and both members do nothing.
 */
#include "db/stop_signals.h"

struct KeepStopSignals::Saved {};

KeepStopSignals::KeepStopSignals() = default;
KeepStopSignals::~KeepStopSignals() = default;
