#include "collect/collect_jobs.h"

#include "base/movrel_error.h"
#include "db/database.h"
#include "link/answer_router.h"
#include "link/command_packet.h"
#include "link/controller_link.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

// One worker: lives on a thread of its own and runs one controller's session at a time
// there. Its link waits for answers in that thread's event loop, where the router's
// hand-overs arrive.
class CollectWorker : public QObject {
public:
    CollectWorker(const QString &rawSendHelperPath, const CollectJobs::Attach &attach)
        : m_rawSendHelperPath(rawSendHelperPath), m_attach(attach)
    {
    }

    // On the worker's thread: the link's sockets belong to it.
    void setUp()
    {
        m_link = std::make_unique<ControllerLink>(m_slot);
        m_link->rawSendHelperPath = m_rawSendHelperPath;
        m_link->openSender();
    }
    // On the worker's thread: the attachment ends (its claims with it), the helper too.
    void tearDown()
    {
        m_link.reset();
        m_database.reset();
    }
    ControllerLink *link() const { return m_link.get(); }

    CollectResult run(const CollectJob &job, const CollectJobs::Session &session)
    {
        const std::function<FbDatabase *()> database = [this]() -> FbDatabase * {
            if (!m_database)
                m_database = m_attach();
            return m_database.get();
        };
        return CollectOneController(job, *m_link, database, session);
    }

private:
    QString m_rawSendHelperPath;
    CollectJobs::Attach m_attach;
    ResponseSlotType m_slot;
    std::unique_ptr<ControllerLink> m_link;
    std::unique_ptr<FbDatabase> m_database;
};

struct Worker {
    QThread *thread = nullptr;
    CollectWorker *worker = nullptr;
    bool busy = false;
};

QList<QHostAddress> SendersOf(const CollectJob &job)
{
    const QHostAddress address(job.result.address);
    return address.isNull() ? QList<QHostAddress>{} : QList<QHostAddress>{address};
}

} // namespace

CollectResult CollectOneController(const CollectJob &job, ControllerLink &link,
                                   const std::function<FbDatabase *()> &database, const CollectJobs::Session &session)
{
    CollectResult r = job.result;
    if (!r.ok())
        return r;
    QElapsedTimer clock;
    clock.start();
    try {
        session(r, link, database, job.interfaceAddress);
    } catch (const std::exception &e) {
        r.reasons << ErrorReportText(ErrorTextOf(e));
    }
    link.endRawSender(); // the helper lives for one session, however it ended
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    return r;
}

CollectJobs::CollectJobs(ControllerLink &listener, int workers) : m_listener(listener), m_workers(std::max(1, workers)) {}

void CollectJobs::run(QList<CollectJob> jobs, const Session &session, const Attach &attach, const Finished &finished,
                      const Status &status)
{
    const int count = std::clamp(RunnableJobs(jobs), 1, m_workers);

    AnswerRouter router(m_listener);
    QObject here; // results come back to this thread through it
    std::vector<Worker> workers(static_cast<size_t>(count));
    for (Worker &w : workers) {
        w.thread = new QThread;
        w.worker = new CollectWorker(rawSendHelperPath, attach);
        w.worker->moveToThread(w.thread);
        w.thread->start();
        CollectWorker *worker = w.worker;
        QMetaObject::invokeMethod(worker, [worker] { worker->setUp(); }, Qt::BlockingQueuedConnection);
    }

    QEventLoop loop;
    bool looping = false;
    int done = 0, running = 0;
    const auto tell = [&] {
        if (status)
            status(done, running, int(jobs.size()));
    };

    std::function<void()> dispatch;
    const auto ended = [&](Worker *w, CollectResult result) {
        router.remove(w->worker->link());
        w->busy = false;
        --running;
        ++done;
        finished(result);
        dispatch();
    };
    dispatch = [&] {
        for (qsizetype i = 0; i < jobs.size();) {
            if (!jobs[i].result.ok()) {
                CollectJob job = jobs.takeAt(i);
                ++done;
                finished(job.result);
                continue;
            }
            const auto idle = std::find_if(workers.begin(), workers.end(), [](const Worker &w) { return !w.busy; });
            if (idle == workers.end()) {
                ++i; // waits for a worker; a later one that failed already still ends now
                continue;
            }
            const QList<QHostAddress> senders = SendersOf(jobs[i]);
            if (router.overlaps(senders)) {
                ++i; // its address is being asked already: after that session
                continue;
            }
            const CollectJob job = jobs.takeAt(i);
            Worker *w = &*idle;
            w->busy = true;
            ++running;
            // The filter is open to the controller before its first request goes out.
            router.add(w->worker->link(), senders);
            CollectWorker *worker = w->worker;
            QObject *back = &here;
            QMetaObject::invokeMethod(
                worker,
                [worker, job, &session, back, w, &ended] {
                    const CollectResult result = worker->run(job, session);
                    QMetaObject::invokeMethod(back, [w, result, &ended] { ended(w, result); }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        }
        tell();
        if (running == 0 && jobs.isEmpty() && looping)
            loop.quit();
    };

    QTimer ticker;
    if (status) {
        ticker.setInterval(250);
        QObject::connect(&ticker, &QTimer::timeout, tell);
        ticker.start();
    }
    dispatch();
    if (running > 0 || !jobs.isEmpty()) {
        looping = true;
        loop.exec();
        looping = false;
    }
    ticker.stop();

    for (Worker &w : workers) {
        CollectWorker *worker = w.worker;
        QMetaObject::invokeMethod(worker, [worker] { worker->tearDown(); }, Qt::BlockingQueuedConnection);
        w.thread->quit();
        w.thread->wait();
        delete w.worker;
        delete w.thread;
    }
}
