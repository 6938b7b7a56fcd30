#include "collect/collect_run.h"
#include "collect/collect_jobs.h"

#include "base/file_trust.h"
#include "base/movrel_error.h"
#include "base/program_names.h"
#include "db/database.h"
#include "dbload/load_run.h"
#include "dbload/memory_fill.h"
#include "download/event_records.h"
#include "download/export_file.h"
#include "download/page_loop.h"
#include "link/controller_link.h"
#include "link/u_libpcap.h"
#include "site/process_setup.h"
#include "site/site_startup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace {

const QString kNoAnswer = QStringLiteral("Контроллер не отвечает");

void writeText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CollectRun::CollectRun(const CollectOptions &options, KeyVariant keys, const SiteFolder &site,
                       const QString &programName)
    : m_options(options), m_keys(keys), m_site(site), m_programName(programName)
{
}

int CollectRun::stop(const QString &text, const QString &detail)
{
    endProgress();
    writeText(err, QStringLiteral("%1: %2\n").arg(m_programName, text));
    if (!detail.isEmpty())
        writeText(err, detail.trimmed() + QLatin1Char('\n'));
    return CollectCouldNotStart;
}

// A terminal watching the run sees where it is; a log or a pipe gets the results alone.
void CollectRun::progress(const QString &text, bool force)
{
    if (!showProgress)
        return;
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    if (!force && m_lastProgressMs >= 0 && now - m_lastProgressMs < 100)
        return;
    m_lastProgressMs = now;
    writeText(err, QStringLiteral("\r\033[K") + text);
    m_progressShown = true;
}

void CollectRun::endProgress()
{
    if (m_progressShown)
        writeText(err, QStringLiteral("\r\033[K"));
    m_progressShown = false;
    m_lastProgressMs = -1;
}

// A step of one controller failed: its reason goes on the controller's line, the engine's or
// the system's own words (if any) to stderr.
void CollectRun::noteFailure(CollectResult &r, const MovrelError &e)
{
    r.reasons << ErrorReportText(e.text());
    if (!e.detail().isEmpty())
        r.details << QStringLiteral("%1: %2\n%3\n").arg(EscapedText(r.mac, true), e.text(), e.detail().trimmed());
}

// One controller: the download session, the event list, the export and the loading run.
// `r` names the controller and its transport; what happens is added to it.
void CollectRun::collectController(CollectResult &r, ControllerLink &link, const std::function<FbDatabase *()> &database,
                                   const QString &interfaceAddress, bool announce)
{
    // The download session's page loop, with the window's rules: 6144 pages, the wait,
    // one resend, and page matching once the controller echoes its pages.
    LineBlock records;
    PageLoop loop;
    loop.controller = r.mac;
    if (r.transport == QLatin1String("udp")) {
        loop.send = [&](const QString &body) { link.sendByIp(r.address, body); };
    } else {
        loop.send = [&](const QString &body) {
            const ControllerLink::RawStatus status =
                link.sendByMac(r.interfaceName, interfaceAddress, r.mac, body, r.address);
            if (status != ControllerLink::RawStatus::Sent)
                throw MovrelError(ControllerLink::rawStatusText(status, interfaceAddress));
        };
    }
    loop.wait = [&] { link.waitForAnswer(responseWaitMs); };
    loop.waitAtMost = [&](int milliseconds) { link.waitForAnswer(milliseconds); };
    const int pages = (loop.lastPage - loop.firstPage) / kPageStep + 1;
    const QString who = r.mac + QLatin1Char(' ') + r.address;
    // Only a terminal is shown the pages: a log or a pipe pays nothing per page for them.
    if (announce) {
        loop.beforeSend = [&](int address, bool resend) {
            const int page = (address - loop.firstPage) / kPageStep + 1;
            progress(who + QStringLiteral(": ")
                         + (resend ? QStringLiteral("повтор запроса, страница %1").arg(page)
                                   : QStringLiteral("страница %1 из %2").arg(page).arg(pages)),
                     resend);
        };
    }
    PageLoopResult read;
    try {
        const ControllerLink::Session session(link);
        read = RunPageLoop(loop, link.slot(), records);
    } catch (const MovrelError &e) {
        link.endRawSender();
        r.reasons << ErrorReportText(e.text());
        return;
    }
    link.endRawSender(); // the helper lives for one session
    if (read.outcome != PageLoopResult::Outcome::Completed) {
        r.reasons << kNoAnswer;
        return;
    }

    // The event list is the records that make a valid time, kept in the records' own buffer.
    r.records = int(records.size());
    LineBlock &events = records;
    const EventPeriod period = KeepEventLines(events);
    r.events = int(events.size());
    // Before the load stores this memory: did the controller overwrite events the site lacks?
    try {
        r.noteMemoryFill(CheckMemoryFill(events.isEmpty() ? nullptr : database(), r.mac, r.records, r.events, period.earliest));
    } catch (const MovrelError &) {
        // No connection: the load below fails with it and says why.
    }

    // The export, as the window's export writes it, before the load: a database that
    // fails then does not cost the file.
    if (!m_options.exportDir.isEmpty() && !events.isEmpty()) {
        const QString file = QDir(m_options.exportDir).filePath(
            r.mac + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
            + QStringLiteral(".txt"));
        try {
            WriteEventListFile(file, events);
            r.exportFile = QDir::toNativeSeparators(file);
        } catch (const MovrelError &e) {
            noteFailure(r, e);
        }
    }

    // The loading run over the period: every event of the list, or the days asked for.
    if (!events.isEmpty()) {
        const LoadRequest request{std::move(events), m_options.from.isValid() ? m_options.from : period.earliest.date(),
                                  m_options.to.isValid() ? m_options.to : period.latest.date(), r.mac, r.mac};
        try {
            bool loadShown = false;
            const LoadCounters c = LoadRun(database(), m_keys).run(request, [&](const LoadCounters &now) {
                r.loaded = now.loaded;
                r.duplicates = now.duplicates;
                // The load's first count at once, however soon after the last page it comes.
                if (announce)
                    progress(who + QStringLiteral(": загрузка: %1 из %2").arg(now.lines).arg(request.lines.size()), !loadShown);
                loadShown = true;
            });
            r.loaded = c.loaded;
            r.duplicates = c.duplicates;
        } catch (const MovrelError &e) {
            noteFailure(r, e);
        }
    }
}

int CollectRun::run()
{
    SiteStartup startup(m_site, SiteStartup::Mode::Collect);
    startup.systemClientLibraryName = systemClientLibraryName;
    ControllerLink link(ResponseSlot);
    link.rawSendHelperPath = rawSendHelperPath;
    SiteStartupResult found;
    if (const std::optional<int> status = start(startup, link, found))
        return *status;

    // Raw frames need the interface's address, from the capture library's list (asked once).
    const CollectPlan plan =
        PlanCollectJobs(m_options, found.controllers, found.savedInterface,
                        [&startup]() -> const std::optional<InterfaceList> & { return startup.interfaceList(); });
    if (!plan.stop.isEmpty())
        return stop(plan.stop);

    m_failed = 0;
    if (std::min(m_options.jobs, RunnableJobs(plan.jobs)) <= 1)
        runOneAtATime(plan.jobs, link, found.database.get());
    else
        runSideBySide(plan.jobs, link, found);
    return m_failed == 0 ? CollectAllDone : CollectSomeFailed;
}

std::optional<int> CollectRun::start(SiteStartup &startup, ControllerLink &link, SiteStartupResult &found)
{
    // One run per site folder, and never beside an open window: both own settings.ini,
    // port 7714 and (embedded) the database.
    if (startup.takeLock() == InstanceLock::State::HeldByOther)
        return stop(AnotherCopyText(QDir::toNativeSeparators(m_site.folder)));

    if (!m_options.exportDir.isEmpty() && !QFileInfo(m_options.exportDir).isDir())
        return stop(QStringLiteral("Папка для экспорта «%1» не найдена").arg(QDir::toNativeSeparators(m_options.exportDir)));

    // Without the listener no answer can arrive: every controller would time out. Bound
    // right after the lock, as the window binds it.
    if (!link.open())
        return stop(link.listenerErrorText());

    // settings.ini, the client library, the connection and the controllers of the site, as
    // the window's start-up finds them; nothing is written to settings.ini.
    found = startup.run();
    if (found.stop)
        return stop(found.stop->text, found.stop->detail);
    if (found.error) {
        try {
            std::rethrow_exception(found.error);
        } catch (const MovrelError &e) {
            return stop(ErrorReportText(e.text()), e.detail());
        } catch (const std::exception &e) {
            return stop(ErrorReportText(ErrorTextOf(e)));
        }
    }
    return std::nullopt;
}

void CollectRun::finish(const CollectResult &r)
{
    endProgress();
    for (const QString &detail : r.details)
        writeText(err, detail);
    writeText(out, QString::fromUtf8(m_options.json ? r.json() : r.line().toUtf8()) + QLatin1Char('\n'));
    if (!r.ok())
        ++m_failed;
}

void CollectRun::runOneAtATime(const QList<CollectJob> &jobs, ControllerLink &link, FbDatabase *database)
{
    const auto session = [this](CollectResult &r, ControllerLink &sessionLink,
                                const std::function<FbDatabase *()> &attachment, const QString &interfaceAddress) {
        collectController(r, sessionLink, attachment, interfaceAddress, showProgress);
    };
    for (const CollectJob &job : jobs)
        finish(CollectOneController(job, link, [database] { return database; }, session));
}

void CollectRun::runSideBySide(const QList<CollectJob> &jobs, ControllerLink &link, const SiteStartupResult &found)
{
    const SiteDatabase siteDatabase = found.siteDatabase;
    CollectJobs side(link, m_options.jobs);
    side.rawSendHelperPath = rawSendHelperPath;
    side.run(
        jobs,
        [this](CollectResult &r, ControllerLink &workerLink, const std::function<FbDatabase *()> &database,
               const QString &interfaceAddress) { collectController(r, workerLink, database, interfaceAddress, false); },
        [siteDatabase]() -> std::unique_ptr<FbDatabase> {
            try {
                return siteDatabase.connect();
            } catch (const std::exception &e) {
                throw MovrelError(QStringLiteral("Нет соединения с базой данных"), siteDatabase.failureDetail(e));
            }
        },
        [this](const CollectResult &r) { finish(r); },
        showProgress ? CollectJobs::Status([this](int done, int running, int left) {
            progress(QStringLiteral("Контроллеры: готово %1, опрашиваются %2, осталось %3").arg(done).arg(running).arg(left),
                     true);
        })
                     : CollectJobs::Status());
    endProgress(); // the status line does not outlive the run
}

int RunCollectCommand(int argc, char *argv[], const CommandLine &commandLine, KeyVariant keys)
{
    const QString programName = ProgramName(argc, argv);
    // Raw frames list and open interfaces through the capture library, bound as at start-up.
    u_LibpCap::Load();
    int rc = CollectCouldNotStart;
    {
        QCoreApplication app(argc, argv);
        const SiteFolder site = LocateSite(QCoreApplication::applicationDirPath() + QLatin1Char('/'), ProgramName(keys),
                                           commandLine.site);
        CollectOptions options = commandLine.collect;
        if (!options.exportDir.isEmpty())
            options.exportDir = QFileInfo(options.exportDir).absoluteFilePath();
        LeaveStartFolder(); // nothing planted in the start folder is looked at from here on
        CollectRun run(options, keys, site, programName);
        run.showProgress = StandardErrorIsTerminal();
        try {
            rc = run.run();
        } catch (const std::exception &e) {
            writeText(stderr, QStringLiteral("%1: %2\n").arg(programName, ErrorReportText(ErrorTextOf(e))));
            rc = CollectCouldNotStart;
        }
    }
    u_LibpCap::Unload();
    return rc;
}
