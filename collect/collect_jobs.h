#pragma once
// Several controllers collected at the same time (`--collect --jobs N`). Each controller's
// session is the one-at-a-time session, unchanged: its pages in order, one request
// outstanding, its own wait, resend, page matching, event list, export and loading run.
// What runs them side by side:
// - up to N workers, each a thread of its own with its own link (sender, answer slot,
//   raw-frame helper) and, once it loads, its own database attachment and transaction;
// - one listener (this thread's), whose router hands each answer to the worker asking the
//   controller that sent it, and whose kernel filter lets through only the controllers
//   being asked;
// - this thread, which hands out the controllers in order, prints each result whole as its
//   controller ends, and keeps the status line.
#include "collect/collect_plan.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class ControllerLink;
class FbDatabase;

class CollectJobs {
public:
    // Runs one controller's session on a worker's thread: the link is the worker's, and
    // `database()` gives its attachment (attached at the first call; throws MovrelError).
    using Session = std::function<void(CollectResult &result, ControllerLink &link,
                                       const std::function<FbDatabase *()> &database, const QString &interfaceAddress)>;
    // A new attachment to the site's database; called on a worker's thread.
    using Attach = std::function<std::unique_ptr<FbDatabase>()>;
    // A controller has ended (on this thread, in the order they end).
    using Finished = std::function<void(CollectResult &result)>;
    // The controllers done, being asked, and waiting.
    using Status = std::function<void(int done, int running, int left)>;

    // `listener` is the open link on this thread that receives every answer.
    CollectJobs(ControllerLink &listener, int workers);

    QString rawSendHelperPath; // empty: the helper beside the program

    // Runs every job and returns when all have ended. Jobs that failed before they started
    // end at once, when their turn comes. Two controllers with the same address are never
    // asked at the same time.
    void run(QList<CollectJob> jobs, const Session &session, const Attach &attach, const Finished &finished,
             const Status &status = {});

private:
    ControllerLink &m_listener;
    int m_workers;
};

// One controller, the same one at a time and on a worker: its session on `link`, timed, and
// the raw-frame helper ended after it. Whatever stops it becomes its reason, so the others
// still run. A job that failed before it started is returned as it is.
CollectResult CollectOneController(const CollectJob &job, ControllerLink &link,
                                   const std::function<FbDatabase *()> &database, const CollectJobs::Session &session);
