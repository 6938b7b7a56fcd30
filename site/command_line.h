#pragma once
// The program's command line. Read before any QApplication exists, so it uses Qt Core only:
// `--help`, `--version` and `--collect` must work on a machine without a display.
#include "base/program_names.h"

#include <QDate>
#include <QString>
#include <QStringList>

// What a collection run without a window is asked to do.
struct CollectOptions {
    QStringList controllers; // MAC texts in upper case, each once; empty: every controller of fb_dvs
    QDate from, to;          // the period's first and last day; invalid: open on that side
    QString interfaceName;   // raw frames leave here; empty: the interface saved in settings.ini
    QString exportDir;       // where the event lists are exported; empty: no export
    bool json = false;       // one JSON object per controller instead of a text line
    int jobs = 4;            // controllers asked at the same time (1 to kMostCollectJobs)
};
constexpr int kMostCollectJobs = 32;

struct CommandLine {
    enum class Action {
        OpenWindow,  // no option of ours: the window opens as always
        ShowHelp,
        ShowVersion,
        Collect,     // a collection run without a window (see `collect`)
    };
    Action action = Action::OpenWindow;
    CollectOptions collect;
    // --site DIR: the site folder, for the window and the collection; empty when not given.
    QString site;
    // Why the arguments cannot be run, in one line; empty when they can.
    QString error;
};

// `arguments` without the program name. Without --help, --version or --collect, anything
// that is not an option of ours (--site) is left to Qt (e.g. -platform, -style) or ignored,
// so the window opens whatever else is given. With --collect every argument must be one of
// its options.
CommandLine ParseCommandLine(const QStringList &arguments);

// A controller's MAC as the collection takes it: 12 hex digits, any case, no separators.
bool IsControllerMacText(const QString &text);
// A controller's stored address (fb_dvs.ip): 8 hex digits, first octet first.
bool IsStoredIpText(const QString &text);
// Why a controller with the stored address `ip` (not 8 hex digits) is not asked.
QString BadStoredIpText(const QString &ip);

QString HelpText(const QString &programName, KeyVariant variant);
QString VersionText(const QString &programName, KeyVariant variant);

// argv without the program name, as the parser takes it.
QStringList ProgramArguments(int argc, char *argv[]);
// The program file's name, as help and error lines name it.
QString ProgramName(int argc, char *argv[]);

// For --help or --version prints the text on stdout and returns 0; for arguments that cannot
// be run prints the reason on stderr and returns 2; else returns -1 and the caller opens the
// window or runs the collection.
int RunInformationalOptions(const CommandLine &commandLine, const QString &programName, KeyVariant variant);
int RunInformationalOptions(int argc, char *argv[], KeyVariant variant);
