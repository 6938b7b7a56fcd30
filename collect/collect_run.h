#pragma once
// Collection without a window (`--collect`): every controller named, or every controller of
// fb_dvs, read as the window's download session reads it, its event list exported and loaded
// as the window's buttons do. Qt Core and Qt Network only: nothing here can reach a widget,
// so the run needs no display.
#include "base/program_variant.h"
#include "collect/collect_plan.h"
#include "collect/collect_result.h"
#include "db/client_library.h"
#include "site/command_line.h"
#include "site/site_folder.h"

#include <QList>
#include <QString>
#include <cstdio>
#include <functional>
#include <optional>

class ControllerLink;
class MovrelError;
class FbDatabase;
class SiteStartup;
struct SiteStartupResult;

// Exit statuses of a collection run.
enum CollectExit : int {
    CollectAllDone = 0,
    CollectSomeFailed = 1,
    CollectCouldNotStart = 2,
};

class CollectRun {
public:
    CollectRun(const CollectOptions &options, KeyVariant keys, const SiteFolder &site, const QString &programName);

    // The seams a test may set; unset, the system's client library, the raw-frame helper
    // beside the program and the session's 5 s wait are used.
    QString systemClientLibraryName = FbSystemClientLibraryName();
    QString rawSendHelperPath;
    int responseWaitMs = 5000;
    // Where the results and the messages go.
    FILE *out = stdout;
    FILE *err = stderr;
    bool showProgress = false;

    // Runs it; needs a QCoreApplication. Returns the exit status.
    int run();

private:
    // The lock, the export folder, the listener and start-up, in that order; the exit status
    // when the run ends there.
    std::optional<int> start(SiteStartup &startup, ControllerLink &link, SiteStartupResult &found);
    // One controller after another, through this thread's link and attachment.
    void runOneAtATime(const QList<CollectJob> &jobs, ControllerLink &link, FbDatabase *database);
    // Side by side on `--jobs` workers, each loading through an attachment of its own.
    void runSideBySide(const QList<CollectJob> &jobs, ControllerLink &link, const SiteStartupResult &found);
    // One controller's result, printed whole when it ends, its engine's words before it.
    void finish(const CollectResult &r);
    // One controller's session, event list, export and load, on the calling thread with the
    // given link; `database()` gives the attachment to load through. `announce`: pages and
    // load go to the progress line.
    void collectController(CollectResult &r, ControllerLink &link, const std::function<FbDatabase *()> &database,
                           const QString &interfaceAddress, bool announce);
    void noteFailure(CollectResult &r, const MovrelError &e);
    int stop(const QString &text, const QString &detail = QString());
    void progress(const QString &text, bool force = false);
    void endProgress();

    CollectOptions m_options;
    KeyVariant m_keys;
    SiteFolder m_site;
    QString m_programName;
    int m_failed = 0;
    qint64 m_lastProgressMs = -1;
    bool m_progressShown = false;
};

// The whole `--collect` mode of the program: the core application, the capture library and
// the run. Returns the exit status.
int RunCollectCommand(int argc, char *argv[], const CommandLine &commandLine, KeyVariant keys);
