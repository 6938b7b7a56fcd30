#pragma once
// The wait for a controller's answer, shared by the link and the page loop.
#include "link/command_packet.h"

// Sleeps in the thread's event loop until `slot` has an answer or `milliseconds` have passed.
// The thread's other events (the listener that fills the slot among them) are served
// meanwhile. Measured on a monotonic clock, so a change of the wall clock neither cuts a wait
// short nor stretches it. Without an application object nothing could deliver an answer, and
// it returns at once.
void WaitForAnswerInEventLoop(const ResponseSlotType &slot, int milliseconds);
