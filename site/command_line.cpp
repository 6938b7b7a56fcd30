/*
 * Turns the program's arguments into a CommandLine in two passes. ParseCommandLine scans leniently
 * for help, version, --collect and --site, stepping over the values of Qt's own options. Only when
 * --collect is present does ParseCollectOptions re-read every argument strictly; before that, the
 * first pass's error and site are reset. RunInformationalOptions then prints help or version,
 * reports a parse error on stderr with exit code 2, or returns -1 so the caller goes on. The
 * fixed-width hex checks serve both --controller and stored controller addresses.
 */
#include "site/command_line.h"
#include "site/process_setup.h"
#include "site/site_folder.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace {
// Qt's own options that take the next argument as their value: a value such as a window
// title "--help" is not a request for help.
bool TakesValue(const QString &arg)
{
    // Listed in single-dash form; TakesValue strips one dash from a "--" spelling, so "--style"
    // matches "-style".
    static const QStringList withValue = {
        QStringLiteral("-platform"),    QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
        QStringLiteral("-plugin"),      QStringLiteral("-qwindowgeometry"),    QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"), QStringLiteral("-style"),             QStringLiteral("-stylesheet"),
        QStringLiteral("-session"),     QStringLiteral("-display"),            QStringLiteral("-name"),
        QStringLiteral("-title"),       QStringLiteral("-geometry"),           QStringLiteral("-qmljsdebugger"),
    };
    QString a = arg;
    if (a.startsWith(QLatin1String("--")))
        a.remove(0, 1);
    return withValue.contains(a);
}
} // namespace

namespace {
// Only these options are recognised by the strict pass; --json and --collect are flags, and every
// name in kCollectValueOptions needs a value.
const QLatin1String kCollect("--collect");
const QLatin1String kJson("--json");
const QLatin1String kSite("--site");
const QStringList kCollectValueOptions = {QStringLiteral("--controller"), QStringLiteral("--from"),
                                          QStringLiteral("--to"), QStringLiteral("--interface"),
                                          QStringLiteral("--export-dir"), QStringLiteral("--site"),
                                          QStringLiteral("--jobs")};

// A whole day written YYYY-MM-DD; invalid otherwise.
QDate DayOf(const QString &text)
{
    // The length test demands exactly ten characters before Qt parses the text against the
    // pattern.
    if (text.size() != 10)
        return QDate();
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// The options of a collection run; `cl.error` says what is wrong with the first bad one.
void ParseCollectOptions(const QStringList &arguments, CommandLine &cl)
{
    CollectOptions &o = cl.collect;
    QStringList given; // the single-valued options seen so far
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == kCollect)
            continue;
        if (a == kJson) {
            o.json = true;
            continue;
        }
        // "--" may only come last: any argument after it is refused as superfluous.
        if (a == QLatin1String("--")) {
            if (i + 1 < arguments.size()) {
                cl.error = QStringLiteral("лишний аргумент «%1»").arg(arguments.at(i + 1));
                return;
            }
            break;
        }
        QString name = a, value;
        bool haveValue = false;
        // Splits "--name=value" only when '=' comes after at least one name character, so eq > 2.
        // In "--to=x", eq is 4, name is "--to" and value is "x"; a text like "--=x" stays whole
        // and is refused as unknown.
        if (const qsizetype eq = a.indexOf(QLatin1Char('=')); a.startsWith(QLatin1String("--")) && eq > 2) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            haveValue = true;
        }
        // Both unknown options and positional arguments end parsing; the message differs only by
        // whether the argument begins with '-'.
        if (!kCollectValueOptions.contains(name)) {
            cl.error = a.startsWith(QLatin1Char('-')) ? QStringLiteral("неизвестный параметр «%1»").arg(a)
                                                      : QStringLiteral("лишний аргумент «%1»").arg(a);
            return;
        }
        if (!haveValue) {
            // A next argument beginning with "--" counts as an option, not a value. A single-dash
            // value such as "-1" is still taken and judged later; for --jobs it fails the range
            // check.
            if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1String("--"))) {
                cl.error = QStringLiteral("у параметра %1 нет значения").arg(name);
                return;
            }
            value = arguments.at(++i);
        }
        if (name == QLatin1String("--controller")) {
            if (!IsControllerMacText(value)) {
                cl.error = QStringLiteral("--controller «%1»: MAC-адрес контроллера — 12 шестнадцатеричных цифр без разделителей")
                               .arg(value);
                return;
            }
            // Upper-cased and deduplicated, so the same MAC typed in two cases is kept once;
            // --controller may be repeated.
            const QString mac = value.toUpper();
            if (!o.controllers.contains(mac))
                o.controllers.append(mac);
            continue;
        }
        // Every other option may appear once; a second occurrence is an error even with the same
        // value.
        if (given.contains(name)) {
            cl.error = QStringLiteral("параметр %1 указан дважды").arg(name);
            return;
        }
        given.append(name);
        // Dates are checked before the empty-value test, but DayOf refuses an empty text anyway.
        if (name == QLatin1String("--from") || name == QLatin1String("--to")) {
            const QDate day = DayOf(value);
            if (!day.isValid()) {
                cl.error = QStringLiteral("%1 «%2»: нужна дата вида ГГГГ-ММ-ДД").arg(name, value);
                return;
            }
            (name == QLatin1String("--from") ? o.from : o.to) = day;
        } else if (value.isEmpty()) {
            cl.error = QStringLiteral("у параметра %1 нет значения").arg(name);
            return;
        } else if (name == kSite) {
            // cl.site was cleared before this pass, so only a --site given here survives into a
            // collection run.
            cl.site = value;
        } else if (name == QLatin1String("--interface")) {
            o.interfaceName = value;
        } else if (name == QLatin1String("--jobs")) {
            bool ok = false;
            o.jobs = value.toInt(&ok);
            // toInt fails on non-numeric text; the accepted range is 1 to kMostCollectJobs (32).
            if (!ok || o.jobs < 1 || o.jobs > kMostCollectJobs) {
                cl.error = QStringLiteral("--jobs «%1»: нужно число от 1 до %2").arg(value).arg(kMostCollectJobs);
                return;
            }
        } else {
            // Only --export-dir reaches this branch.
            o.exportDir = value;
        }
    }
    // Equal days pass; only --from after --to is refused, and a missing side is left open.
    if (o.from.isValid() && o.to.isValid() && o.from > o.to) {
        cl.error = QStringLiteral("--from %1 позже --to %2").arg(o.from.toString(Qt::ISODate), o.to.toString(Qt::ISODate));
        return;
    }
}
} // namespace

namespace {
// Compares UTF-16 code units against ASCII ranges, so only the ASCII hex digits count and the
// length must match count exactly.
bool IsHexDigits(const QString &text, qsizetype count)
{
    if (text.size() != count)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}
} // namespace

bool IsControllerMacText(const QString &text)
{
    return IsHexDigits(text, 12);
}

bool IsStoredIpText(const QString &text)
{
    return IsHexDigits(text, 8);
}

QString BadStoredIpText(const QString &ip)
{
    return QStringLiteral("Неверный IP-адрес контроллера в fb_dvs: «%1» (нужно 8 шестнадцатеричных цифр)").arg(ip);
}

// The lenient first pass. Arguments it does not know are ignored, so the window still opens when
// Qt's own options are present.
CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine cl;
    bool collect = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // Arguments after "--" are not scanned, so a --help placed there is not seen.
        if (a == QLatin1String("--"))
            break;
        // Help and version are answered whatever else is given.
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("-?")) {
            // A fresh CommandLine drops any site or error gathered from earlier arguments.
            CommandLine help;
            help.action = CommandLine::Action::ShowHelp;
            return help;
        }
        if (a == QLatin1String("--version") || a == QLatin1String("-v")) {
            CommandLine version;
            version.action = CommandLine::Action::ShowVersion;
            return version;
        }
        if (a == kCollect) {
            collect = true;
        } else if (a == kSite || a.startsWith(kSite + QLatin1Char('='))) {
            // The window's site folder; the collection reads it with its other options.
            const bool glued = a.size() > kSite.size();
            // A next argument starting with "--" is not taken as the folder, so "--site --collect"
            // reports a missing value.
            const bool hasNext = i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--"));
            if (glued)
                cl.site = a.mid(kSite.size() + 1);
            else if (hasNext)
                cl.site = arguments.at(++i);
            // Only the first error is kept.
            if (cl.site.isEmpty() && cl.error.isEmpty())
                cl.error = QStringLiteral("у параметра %1 нет значения").arg(kSite);
        } else if (TakesValue(a)) {
            // Skips the option's value, so "-qwindowtitle --help" opens the window titled "--help"
            // instead of printing help.
            ++i;
        }
    }
    // In collection mode the first pass's error and site are discarded, and ParseCollectOptions
    // decides both again under its strict rules.
    if (collect) {
        cl.action = CommandLine::Action::Collect;
        cl.error.clear();
        cl.site.clear();
        ParseCollectOptions(arguments, cl);
    }
    return cl;
}

QString HelpText(const QString &programName, KeyVariant variant)
{
    // The --collect continuation lines are indented by the program name's width plus ten columns,
    // so they run on from the --collect line.
    const QString indent(programName.size() + 1, QLatin1Char(' '));
    const UserSitePlacesText places = UserSitePlaces(ProgramName(variant));
    // Placeholders %1 to %8 are filled in order by the single arg call that follows.
    return QStringLiteral("Использование: %1 [--help | --version]\n"
                          "               %1 [--site ПАПКА]\n"
                          "               %1 --collect [--controller MAC]... [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД]\n"
                          "               %4 [--interface ИМЯ] [--export-dir ПАПКА] [--jobs N] [--json]\n"
                          "               %4 [--site ПАПКА]\n"
                          "%2 — %3\n"
                          "\n"
                          "Без --help, --version и --collect открывает окно программы.\n"
                          "\n"
                          "  -h, --help     показать эту справку и выйти\n"
                          "  -v, --version  показать версию и выйти\n"
                          "  --site ПАПКА   папка с файлом settings.ini (окно и --collect). Без него:\n"
                          "                 папка файла программы, если в ней есть settings.ini; для\n"
                          "                 установленной программы — %5 (при первом запуске\n"
                          "                 туда копируется %6, если он есть,\n"
                          "                 папка базы данных по умолчанию — %7);\n"
                          "                 иначе папка файла программы. Папка базы данных по умолчанию —\n"
                          "                 DB в папке с settings.ini.\n"
                          "\n"
                          "  --collect      без окна считать события контроллеров и загрузить их в базу\n"
                          "                 данных, как кнопки окна; по строке на контроллер в stdout\n"
                          "  --controller MAC  только этот контроллер (12 шестнадцатеричных цифр; можно\n"
                          "                 указать несколько раз); без него — все контроллеры fb_dvs\n"
                          "  --from ГГГГ-ММ-ДД, --to ГГГГ-ММ-ДД  загрузить события этих дней\n"
                          "                 (включительно); без них — все считанные события\n"
                          "  --interface ИМЯ  сетевой интерфейс для контроллеров без IP-адреса в fb_dvs;\n"
                          "                 без него — интерфейс из settings.ini\n"
                          "  --export-dir ПАПКА  сохранить события каждого контроллера в\n"
                          "                 ПАПКА%8<MAC>-<ГГГГММДД-ЧЧММСС>.txt\n"
                          "  --jobs N       опрашивать до N контроллеров одновременно (1-32, по умолчанию 4)\n"
                          "  --json         по объекту JSON на контроллер вместо строки\n"
                          "\n"
                          "Код выхода --collect: 0 — все контроллеры обработаны, 1 — хотя бы один нет,\n"
                          "2 — ничего не начато (параметры, настройки, база данных, порт 7714).\n")
        .arg(programName, WindowCaption(variant), ApplicationTitle(), indent + QStringLiteral("         "), places.userFolder,
             places.siteWideFile, places.databaseFolder, QString(QDir::separator()));
}

QString VersionText(const QString &programName, KeyVariant variant)
{
    return QStringLiteral("%1 (%2)\n").arg(programName, WindowCaption(variant));
}

QStringList ProgramArguments(int argc, char *argv[])
{
    // mid(1) drops the program name; an empty argv gives an empty list.
    return ProcessArguments(argc, argv).mid(1);
}

QString ProgramName(int argc, char *argv[])
{
    const QStringList arguments = ProcessArguments(argc, argv);
    // fileName keeps only the last path component, so help and errors name the file without its
    // folder.
    return arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
}

int RunInformationalOptions(const CommandLine &cl, const QString &name, KeyVariant variant)
{
    // A help or version request never carries an error, because ParseCommandLine returns a fresh
    // CommandLine for it; any other error line goes to stderr with exit code 2.
    if (cl.action != CommandLine::Action::ShowHelp && cl.action != CommandLine::Action::ShowVersion && !cl.error.isEmpty()) {
        const QByteArray line = QStringLiteral("%1: %2 (справка: %1 --help)\n").arg(name, cl.error).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return 2;
    }
    // -1 tells the caller to open the window or start the collection.
    if (cl.action != CommandLine::Action::ShowHelp && cl.action != CommandLine::Action::ShowVersion)
        return -1;
    const QString text = cl.action == CommandLine::Action::ShowHelp ? HelpText(name, variant) : VersionText(name, variant);
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // A failing flush, for example on a closed stdout, turns into exit code 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunInformationalOptions(int argc, char *argv[], KeyVariant variant)
{
    return RunInformationalOptions(ParseCommandLine(ProgramArguments(argc, argv)), ProgramName(argc, argv), variant);
}
