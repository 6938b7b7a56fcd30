// movrel_8b and movrel: the same program, built with the eight-byte or the six-byte key
// variant. Parses the command line, then answers --help or --version, runs the collection
// without a window, or opens the window.
#include "app/tform1.h"
#include "base/file_trust.h"
#include "base/program_names.h"
#include "collect/collect_run.h"
#include "link/u_libpcap.h"
#include "site/command_line.h"
#include "site/process_setup.h"
#include "site/site_folder.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

#if MOVREL_EIGHT_BYTE_KEYS
static constexpr KeyVariant kVariant = KeyVariant::EightByte;
#else
static constexpr KeyVariant kVariant = KeyVariant::SixByte;
#endif

// The window: the capture library is bound before anything else runs and released after the
// window is gone.
static int RunWindow(int argc, char *argv[], const CommandLine &commandLine)
{
    u_LibpCap::Load();
    int rc = 0;
    {
        QApplication app(argc, argv);
        // Also the X11 window class: the two programs' windows must not be grouped as one
        // application by the desktop, and each menu entry's StartupWMClass names its own.
        QApplication::setApplicationName(ProgramName(kVariant));
        QGuiApplication::setDesktopFileName(ProgramName(kVariant));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/movrel.png")));
        // Qt's own texts (OK, file dialog) in Russian, like the rest of the window.
        QTranslator qtTranslator;
        if (qtTranslator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                              QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&qtTranslator);

        // The window is Russian; a machine left in the C locale shows dates in Russian form too.
        if (QLocale::system().language() == QLocale::C)
            QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

        const SiteFolder site = LocateSite(QApplication::applicationDirPath() + QLatin1Char('/'),
                                           ProgramName(kVariant), commandLine.site);
        LeaveStartFolder(); // nothing planted in the start folder is looked at from here on
        TForm1 form(kVariant, site);
        form.FormCreate();
        if (!form.startupStopped()) {
            if (const QScreen *screen = form.screen()) {
                const QRect avail = screen->availableGeometry();
                form.move(avail.center() - QPoint(form.width() / 2, form.height() / 2));
            }
            form.show();
            rc = QApplication::exec();
        } else {
            rc = 1; // a stop at start-up: launchers and scripts see that the program did not run
        }
    }
    u_LibpCap::Unload();
    return rc;
}

int main(int argc, char *argv[])
{
    PrepareProcess();
    // --help, --version and --collect need no display: answered before any QApplication
    // exists, and a collection runs on the core application alone.
    const CommandLine commandLine = ParseCommandLine(ProgramArguments(argc, argv));
    if (commandLine.action != CommandLine::Action::OpenWindow || !commandLine.error.isEmpty())
        PrepareTextOutput();
    if (const int rc = RunInformationalOptions(commandLine, ProgramName(argc, argv), kVariant); rc >= 0)
        return rc;
    if (commandLine.action == CommandLine::Action::Collect)
        return RunCollectCommand(argc, argv, commandLine, kVariant);
    return RunWindow(argc, argv, commandLine);
}
