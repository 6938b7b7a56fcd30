#pragma once
// The program's command line. Read before any QApplication exists, so it uses Qt Core only:
// `--help` and `--version` must work on a machine without a display.
#include "app/app_globals.h"

#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Action {
        OpenWindow,  // no option of ours: the window opens as always
        ShowHelp,
        ShowVersion,
    };
    Action action = Action::OpenWindow;
};

// `arguments` without the program name. Anything that is not an option of ours is left to
// Qt (e.g. -platform, -style) or ignored, so the window opens whatever else is given.
CommandLine ParseCommandLine(const QStringList &arguments);

QString HelpText(const QString &programName, KeyVariant variant);
QString VersionText(const QString &programName, KeyVariant variant);

// Parses argv; for --help or --version prints the text on stdout and returns 0, else returns
// -1 and the caller opens the window.
int RunInformationalOptions(int argc, char *argv[], KeyVariant variant);
