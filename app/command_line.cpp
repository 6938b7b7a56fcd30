/*
 * Reads the arguments before any window exists and, for help or version, prints the text to
 * stdout; otherwise it tells the caller to open the window. ParseCommandLine scans the list once
 * and skips the value after each of Qt's value-taking options. RunInformationalOptions builds that
 * list from argv, calls the parser and writes the chosen text.
 */
#include "app/command_line.h"

#include <QFileInfo>
#include <cstdio>

namespace {
// Qt's own options that take the next argument as their value: a value such as a window
// title "--help" is not a request for help.
bool TakesValue(const QString &arg)
{
    static const QStringList withValue = {
        QStringLiteral("-platform"),    QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
        QStringLiteral("-plugin"),      QStringLiteral("-qwindowgeometry"),    QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"), QStringLiteral("-style"),             QStringLiteral("-stylesheet"),
        QStringLiteral("-session"),     QStringLiteral("-display"),            QStringLiteral("-name"),
        QStringLiteral("-title"),       QStringLiteral("-geometry"),           QStringLiteral("-qmljsdebugger"),
    };
    QString a = arg;
    // A double-dash form is cut to the single-dash one, so "--style" is found as "-style".
    if (a.startsWith(QLatin1String("--")))
        a.remove(0, 1);
    return withValue.contains(a);
}
} // namespace

CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine cl;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // Nothing after "--" is read as an option.
        if (a == QLatin1String("--"))
            break;
        // The first help or version option met decides; later arguments are not looked at.
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("-?")) {
            cl.action = CommandLine::Action::ShowHelp;
            return cl;
        }
        if (a == QLatin1String("--version") || a == QLatin1String("-v")) {
            cl.action = CommandLine::Action::ShowVersion;
            return cl;
        }
        // Skips the option's value, so in "-qwindowtitle --help" the title is not taken for a
        // request.
        if (TakesValue(a))
            ++i;
    }
    return cl;
}

QString HelpText(const QString &programName, KeyVariant variant)
{
    // The caption and the application title fill %2 and %3, so the help names the key variant.
    return QStringLiteral("Использование: %1 [--help | --version]\n"
                          "%2 — %3\n"
                          "\n"
                          "Без этих параметров открывает окно программы. Файл settings.ini и папка\n"
                          "базы данных DB находятся рядом с файлом программы.\n"
                          "\n"
                          "  -h, --help     показать эту справку и выйти\n"
                          "  -v, --version  показать версию и выйти\n")
        .arg(programName, WindowCaption(variant), ApplicationTitle());
}

QString VersionText(const QString &programName, KeyVariant variant)
{
    return QStringLiteral("%1 (%2)\n").arg(programName, WindowCaption(variant));
}

int RunInformationalOptions(int argc, char *argv[], KeyVariant variant)
{
    QStringList args;
    // argv[0], the program name, is left out, as ParseCommandLine expects.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);
    if (cl.action == CommandLine::Action::OpenWindow)
        return -1;
    // The name is empty when argc is 0.
    const QString name = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QString();
    const QString text = cl.action == CommandLine::Action::ShowHelp ? HelpText(name, variant) : VersionText(name, variant);
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // A failed flush of stdout gives exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
