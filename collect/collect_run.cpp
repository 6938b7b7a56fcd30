#include "collect/collect_run.h"
#include "collect/collect_jobs.h"

#include "base/file_trust.h"
#include "base/movrel_error.h"
#include "base/program_names.h"
#include "db/database_setup.h"
#include "db/database.h"
#include "dbload/load_run.h"
#include "download/event_records.h"
#include "download/export_file.h"
#include "download/page_loop.h"
#include "link/capture_devices.h"
#include "link/controller_link.h"
#include "link/hex.h"
#include "link/u_libpcap.h"
#include "site/process_setup.h"
#include "site/controller_id.h"
#include "site/site_startup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>

namespace {

const QString kNoAnswer = QStringLiteral("Контроллер не отвечает");
const QString kNotAMac =
    QStringLiteral("Неверный MAC-адрес в fb_dvs: нужно 12 шестнадцатеричных цифр; контроллер пропущен");

void writeText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QString EscapedText(const QString &text, bool escapeSpaces)
{
    // Control characters would end the line, move the cursor or recolour a terminal; a
    // backslash is doubled so that every escape reads back one way.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            out += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || (escapeSpaces && u == u' '))
            out += QStringLiteral("\\x") + QString::number(int(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString CollectResult::resultText() const
{
    return ok() ? QStringLiteral("ok") : reasons.join(QStringLiteral("; "));
}

QString CollectResult::line() const
{
    // Every field escaped: whatever fb_dvs or a system message holds, one controller is one
    // line, and the fields before the result hold no space.
    QString where = address.isEmpty() ? QStringLiteral("-") : EscapedText(address, true);
    if (!interfaceName.isEmpty())
        where += QLatin1Char('@') + EscapedText(interfaceName, true);
    return QStringLiteral("%1 %2 events=%3 loaded=%4 duplicates=%5 seconds=%6 %7")
        .arg(EscapedText(mac, true), where)
        .arg(events)
        .arg(loaded)
        .arg(duplicates)
        .arg(QString::number(seconds, 'f', 1), EscapedText(resultText(), false));
}

QByteArray CollectResult::json() const
{
    QJsonObject o;
    o.insert(QStringLiteral("mac"), mac);
    o.insert(QStringLiteral("address"), address.isEmpty() ? QJsonValue() : QJsonValue(address));
    o.insert(QStringLiteral("transport"), transport.isEmpty() ? QJsonValue() : QJsonValue(transport));
    o.insert(QStringLiteral("interface"), interfaceName.isEmpty() ? QJsonValue() : QJsonValue(interfaceName));
    o.insert(QStringLiteral("events"), events);
    o.insert(QStringLiteral("loaded"), loaded);
    o.insert(QStringLiteral("duplicates"), duplicates);
    o.insert(QStringLiteral("seconds"), qRound(seconds * 1000.0) / 1000.0);
    o.insert(QStringLiteral("export"), exportFile.isEmpty() ? QJsonValue() : QJsonValue(exportFile));
    o.insert(QStringLiteral("ok"), ok());
    o.insert(QStringLiteral("result"), resultText());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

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
    LineBlock &events = records;
    const EventPeriod period = KeepEventLines(events);
    r.events = int(events.size());

    // The export, as the window's export writes it, before the load: a database that
    // fails then does not cost the file.
    if (!m_options.exportDir.isEmpty() && !events.isEmpty()) {
        const QString file = QDir(m_options.exportDir).filePath(
            r.mac + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
            + QStringLiteral(".txt"));
        try {
            WriteEventListFile(file, events);
            r.exportFile = file;
        } catch (const MovrelError &e) {
            noteFailure(r, e);
        }
    }

    // The loading run over the period: every event of the list, or the days asked for.
    if (!events.isEmpty()) {
        const LoadRequest request{std::move(events), m_options.from.isValid() ? m_options.from : period.earliest.date(),
                                  m_options.to.isValid() ? m_options.to : period.latest.date(), r.mac, r.mac};
        try {
            const LoadCounters c = LoadRun(database(), m_keys).run(request, [&](const LoadCounters &now) {
                r.loaded = now.loaded;
                r.duplicates = now.duplicates;
                if (announce)
                    progress(who + QStringLiteral(": загрузка: %1 из %2").arg(now.lines).arg(request.lines.size()));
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
    // One run per site folder, and never beside an open window: both own settings.ini,
    // port 7714 and (embedded) the database.
    if (startup.takeLock() == InstanceLock::State::HeldByOther)
        return stop(AnotherCopyText(QDir::toNativeSeparators(m_site.folder)));

    if (!m_options.exportDir.isEmpty() && !QFileInfo(m_options.exportDir).isDir())
        return stop(QStringLiteral("Папка для экспорта «%1» не найдена").arg(m_options.exportDir));

    // Without the listener no answer can arrive: every controller would time out. Bound
    // right after the lock, as the window binds it.
    ControllerLink link(ResponseSlot);
    link.rawSendHelperPath = rawSendHelperPath;
    if (!link.open())
        return stop(link.listenerErrorText());

    // settings.ini, the client library, the connection and the controllers of the site, as
    // the window's start-up finds them; nothing is written to settings.ini.
    SiteStartupResult found = startup.run();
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
    const std::unique_ptr<FbDatabase> db = std::move(found.database);
    const QList<ControllerRow> &rows = found.controllers;

    QList<ControllerRow> asked;
    if (m_options.controllers.isEmpty()) {
        asked = rows;
        if (asked.isEmpty())
            return stop(QStringLiteral("В таблице fb_dvs нет ни одного контроллера"));
    } else {
        // A controller named in another case than fb_dvs spells it is stored under the
        // table's id: else each of its events would be stored once per spelling.
        QStringList ids;
        for (const ControllerRow &r : rows)
            ids << r.id;
        for (const QString &mac : m_options.controllers) {
            ControllerRow row{SiteControllerId(mac, ids), QString()};
            for (const ControllerRow &r : rows) {
                if (r.id == row.id)
                    row.ip = r.ip;
            }
            if (std::none_of(asked.cbegin(), asked.cend(), [&row](const ControllerRow &a) { return a.id == row.id; }))
                asked.append(row);
        }
    }

    // Raw frames need the interface's address, from the capture library's list (asked once).
    const QString interfaceName = m_options.interfaceName.isEmpty() ? found.savedInterface : m_options.interfaceName;

    // Each controller's transport, decided before any is asked: the stored address by UDP,
    // else raw frames on the interface. An id that is no MAC is never used: not in a file
    // name, a frame, an address or a row.
    QList<CollectJob> jobs;
    for (const ControllerRow &controller : asked) {
        CollectJob job;
        CollectResult &r = job.result;
        r.mac = controller.id;
        const QString ip = controller.ip;
        if (!IsControllerMacText(r.mac)) {
            r.reasons << kNotAMac;
        } else if (!ip.isEmpty() && !IsStoredIpText(ip)) {
            r.reasons << BadStoredIpText(ip); // never turned into a host name
        } else if (!ip.isEmpty()) {
            r.transport = QStringLiteral("udp");
            r.address = HexIpToDotted(ip);
        } else if (interfaceName.isEmpty()) {
            r.reasons << QStringLiteral("Нет IP-адреса в fb_dvs, и сетевой интерфейс не задан "
                                        "(--interface или interface в settings.ini)");
        } else {
            // The row start-up would choose for that device: its last IPv4 address.
            const std::optional<InterfaceList> &interfaces = startup.interfaceList();
            const int row = interfaces ? LastRowOfDevice(interfaces->rows, interfaceName) : -1;
            if (row >= 0)
                job.interfaceAddress = interfaces->rows.at(row).address;
            if (!interfaces)
                r.reasons << QStringLiteral("Сетевые интерфейсы не найдены");
            else if (!interfaces->devices.contains(interfaceName))
                r.reasons << QStringLiteral("Сетевой интерфейс «%1» не найден").arg(interfaceName);
            else if (row < 0)
                r.reasons << QStringLiteral("У сетевого интерфейса «%1» нет IPv4-адреса").arg(interfaceName);
            else {
                r.transport = QStringLiteral("raw");
                r.interfaceName = interfaceName;
                r.address = ControllerIpFromMac(r.mac);
            }
        }
        jobs.append(job);
    }

    // A controller's result is printed whole when it ends, its engine's words before it.
    int failed = 0;
    const auto finish = [&](const CollectResult &r) {
        endProgress();
        for (const QString &detail : r.details)
            writeText(err, detail);
        writeText(out, QString::fromUtf8(m_options.json ? r.json() : r.line().toUtf8()) + QLatin1Char('\n'));
        if (!r.ok())
            ++failed;
    };

    const int runnable = int(std::count_if(jobs.begin(), jobs.end(), [](const CollectJob &j) { return j.result.ok(); }));
    if (std::min(m_options.jobs, runnable) <= 1) {
        // One at a time, through this thread's link and attachment.
        for (CollectJob &job : jobs) {
            CollectResult &r = job.result;
            QElapsedTimer clock;
            clock.start();
            if (r.ok()) {
                try {
                    collectController(r, link, [&db] { return db.get(); }, job.interfaceAddress, showProgress);
                } catch (const std::exception &e) {
                    // Whatever stopped this controller, the others still run.
                    link.endRawSender();
                    r.reasons << ErrorReportText(ErrorTextOf(e));
                }
            }
            r.seconds = double(clock.nsecsElapsed()) / 1e9;
            finish(r);
        }
    } else {
        // Side by side: each worker loads through an attachment of its own.
        const QString databaseFolder = found.databaseFolder;
        const auto connectAgain = found.connectAgain;
        CollectJobs side(link, m_options.jobs);
        side.rawSendHelperPath = rawSendHelperPath;
        side.run(
            jobs,
            [this](CollectResult &r, ControllerLink &workerLink, const std::function<FbDatabase *()> &database,
                   const QString &interfaceAddress) { collectController(r, workerLink, database, interfaceAddress, false); },
            [connectAgain, databaseFolder]() -> std::unique_ptr<FbDatabase> {
                try {
                    return connectAgain();
                } catch (const std::exception &e) {
                    throw MovrelError(QStringLiteral("Нет соединения с базой данных"),
                                      ConnectionFailureDetail(databaseFolder, e));
                }
            },
            finish,
            showProgress ? CollectJobs::Status([this](int done, int running, int left) {
                progress(QStringLiteral("Контроллеры: готово %1, опрашиваются %2, осталось %3").arg(done).arg(running).arg(left),
                         true);
            })
                         : CollectJobs::Status());
        endProgress(); // the status line does not outlive the run
    }
    return failed == 0 ? CollectAllDone : CollectSomeFailed;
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
