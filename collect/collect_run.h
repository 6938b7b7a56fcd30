#pragma once
// Collection without a window (`--collect`): every controller named, or every controller of
// fb_dvs, read as the window's download session reads it, its event list exported and loaded
// as the window's buttons do. Qt Core and Qt Network only: nothing here can reach a widget,
// so the run needs no display.
#include "base/program_variant.h"
#include "site/command_line.h"
#include "site/site_folder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>

class ControllerLink;
class MovrelError;
class FbDatabase;

// What became of one controller: one line (or one JSON object) of the run's output.
struct CollectResult {
    QString mac;
    QString address;       // the controller's IPv4 address asked; empty when it was skipped before that
    QString transport;     // "udp", "raw", or empty when skipped
    QString interfaceName; // raw frames: the interface they left on
    int events = 0;        // events of the list read
    int loaded = 0;
    int duplicates = 0;
    double seconds = 0;
    QString exportFile;    // the export written, if any
    QStringList reasons;   // why it failed, in the operator's words; empty when it is done
    QStringList details;   // the engine's or the system's own words on a failure, for stderr

    bool ok() const { return reasons.isEmpty(); }
    QString resultText() const;
    // `MAC ADDRESS events=N loaded=N duplicates=N seconds=S RESULT`, RESULT `ok` or the reason.
    QString line() const;
    // One JSON object on one line.
    QByteArray json() const;
};

// `text` with control characters as \xNN and a backslash doubled; with `escapeSpaces`, a
// space as \x20 too (a field of the text line holds none).
QString EscapedText(const QString &text, bool escapeSpaces);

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
    QString systemClientLibraryName = QStringLiteral("libfbclient.so.2");
    QString rawSendHelperPath;
    int responseWaitMs = 5000;
    // Where the results and the messages go.
    FILE *out = stdout;
    FILE *err = stderr;
    bool showProgress = false;

    // Runs it; needs a QCoreApplication. Returns the exit status.
    int run();

private:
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
    qint64 m_lastProgressMs = -1;
    bool m_progressShown = false;
};

// The whole `--collect` mode of the program: the core application, the capture library and
// the run. Returns the exit status.
int RunCollectCommand(int argc, char *argv[], const CommandLine &commandLine, KeyVariant keys);
