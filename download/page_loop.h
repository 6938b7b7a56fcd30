#pragma once
// The page loop of a download session: every page of the controller's event memory, asked
// once and once more when no answer comes, its records kept as they arrive. The loop knows
// no transport: it is given the send and the wait, so the window, a headless collection or
// a test can run it alike.
#include "download/line_block.h"
#include "link/command_packet.h"

#include <QString>
#include <QStringList>
#include <functional>

constexpr int kFirstPage = 0;
constexpr int kLastPage = 0x2FFE;
constexpr int kPageStep = 2;
// How long the second page waits for an answer that repeats its own address after one that
// repeats the first page's came instead (a late or doubled copy, or a controller that puts
// zeros there): a controller that does not repeat its pages pays it once per session.
constexpr int kEchoGraceMs = 200;

struct PageLoop {
    // Puts the request with this command body on the wire (may throw; the loop then ends
    // and the error goes on to the caller).
    std::function<void(const QString &body)> send;
    // Called before each request of a page: `resend` is true for the second one.
    std::function<void(int pageAddress, bool resend)> beforeSend;
    // Returns when the slot has an answer or the time for one is up.
    std::function<void()> wait;
    // Returns when the slot has an answer or `milliseconds` have passed: the short wait for
    // the second page's own answer when a copy of the first page's answer came in its place.
    // Unset, the thread's event loop runs for that time, which is where a ControllerLink
    // delivers its answers.
    std::function<void(int milliseconds)> waitAtMost;
    // Called after each page's records are kept, with the page's address.
    std::function<void(int pageAddress)> pageDone;
    // Called when a page got no answer to both requests, before the loop ends (the slot
    // still requires that page meanwhile).
    std::function<void(int pageAddress)> noAnswer;
    // The controller asked (its MAC text); the result carries it so the records stay tied
    // to the controller they were read from.
    QString controller;
    int firstPage = kFirstPage;
    int lastPage = kLastPage;
};

struct PageLoopResult {
    enum class Outcome { Completed, NoAnswer };
    Outcome outcome = Outcome::Completed;
    QString controller;   // PageLoop::controller
    int pagesRead = 0;
    int failedPage = -1;  // the page that got no answer to both requests, else -1
};

// Runs the loop, appending every kept record (32 hex digits) to `records`: records of the
// pages before a silent one stay there. `slot` is the one the transport's answer handler
// fills; its required page is reset when the loop ends, whatever way it ends.
PageLoopResult RunPageLoop(const PageLoop &loop, ResponseSlotType &slot, QStringList &records);
// The same, keeping the records end to end in one buffer (a headless collection).
PageLoopResult RunPageLoop(const PageLoop &loop, ResponseSlotType &slot, LineBlock &records);
