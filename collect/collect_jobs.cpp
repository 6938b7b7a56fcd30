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

QList<QHostAddress> SendersOf(const CollectJob &job)
{
    const QHostAddress address(job.result.address);
    return address.isNull() ? QList<QHostAddress>{} : QList<QHostAddress>{address};
}

// The workers of one run: each a thread of its own with its worker set up there.
class WorkerPool {
public:
    struct Worker {
        QThread *thread = nullptr;
        CollectWorker *worker = nullptr;
        bool busy = false;
    };

    WorkerPool(int count, const QString &rawSendHelperPath, const CollectJobs::Attach &attach)
        : m_workers(static_cast<size_t>(count))
    {
        for (Worker &w : m_workers) {
            w.thread = new QThread;
            w.worker = new CollectWorker(rawSendHelperPath, attach);
            w.worker->moveToThread(w.thread);
            w.thread->start();
            CollectWorker *worker = w.worker;
            QMetaObject::invokeMethod(worker, [worker] { worker->setUp(); }, Qt::BlockingQueuedConnection);
        }
    }
    ~WorkerPool()
    {
        for (Worker &w : m_workers) {
            CollectWorker *worker = w.worker;
            QMetaObject::invokeMethod(worker, [worker] { worker->tearDown(); }, Qt::BlockingQueuedConnection);
            w.thread->quit();
            w.thread->wait();
            delete w.worker;
            delete w.thread;
        }
    }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    Worker *idle()
    {
        const auto it = std::find_if(m_workers.begin(), m_workers.end(), [](const Worker &w) { return !w.busy; });
        return it == m_workers.end() ? nullptr : &*it;
    }

private:
    std::vector<Worker> m_workers;
};

// One run of the jobs: hands them out to idle workers in order, on this thread, until all
// have ended.
class JobsRound {
public:
    JobsRound(QList<CollectJob> jobs, WorkerPool &pool, ControllerLink &listener, const CollectJobs::Session &session,
              const CollectJobs::Finished &finished, const CollectJobs::Status &status)
        : m_jobs(std::move(jobs)), m_pool(pool), m_router(listener), m_session(session), m_finished(finished),
          m_status(status)
    {
    }

    void exec()
    {
        QTimer ticker;
        if (m_status) {
            ticker.setInterval(250);
            QObject::connect(&ticker, &QTimer::timeout, [this] { tell(); });
            ticker.start();
        }
        dispatch();
        if (m_running > 0 || !m_jobs.isEmpty()) {
            m_looping = true;
            m_loop.exec();
            m_looping = false;
        }
    }

private:
    void tell()
    {
        if (m_status)
            m_status(m_done, m_running, int(m_jobs.size()));
    }

    void dispatch()
    {
        for (qsizetype i = 0; i < m_jobs.size();) {
            if (!m_jobs[i].result.ok()) {
                CollectJob job = m_jobs.takeAt(i);
                ++m_done;
                m_finished(job.result);
                continue;
            }
            WorkerPool::Worker *w = m_pool.idle();
            if (!w) {
                ++i; // waits for a worker; a later one that failed already still ends now
                continue;
            }
            const QList<QHostAddress> senders = SendersOf(m_jobs[i]);
            if (m_router.overlaps(senders)) {
                ++i; // its address is being asked already: after that session
                continue;
            }
            start(w, m_jobs.takeAt(i), senders);
        }
        tell();
        if (m_running == 0 && m_jobs.isEmpty() && m_looping)
            m_loop.quit();
    }

    void start(WorkerPool::Worker *w, const CollectJob &job, const QList<QHostAddress> &senders)
    {
        w->busy = true;
        ++m_running;
        // The filter is open to the controller before its first request goes out.
        m_router.add(w->worker->link(), senders);
        CollectWorker *worker = w->worker;
        QObject *back = &m_here;
        const CollectJobs::Session &session = m_session;
        QMetaObject::invokeMethod(
            worker,
            [this, worker, job, &session, back, w] {
                const CollectResult result = worker->run(job, session);
                QMetaObject::invokeMethod(back, [this, w, result] { ended(w, result); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    void ended(WorkerPool::Worker *w, CollectResult result)
    {
        m_router.remove(w->worker->link());
        w->busy = false;
        --m_running;
        ++m_done;
        m_finished(result);
        dispatch();
    }

    QList<CollectJob> m_jobs;
    WorkerPool &m_pool;
    AnswerRouter m_router;
    const CollectJobs::Session &m_session;
    const CollectJobs::Finished &m_finished;
    const CollectJobs::Status &m_status;
    QObject m_here; // results come back to this thread through it
    QEventLoop m_loop;
    bool m_looping = false;
    int m_done = 0;
    int m_running = 0;
};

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
    WorkerPool pool(std::clamp(RunnableJobs(jobs), 1, m_workers), rawSendHelperPath, attach);
    JobsRound(std::move(jobs), pool, m_listener, session, finished, status).exec();
}
