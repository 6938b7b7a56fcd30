// The command line: --help and --version answer without a display; anything else leaves
// the program to open its window as always.
#include "site/command_line.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// Each data-driven pair feeds rows of arguments to ParseCommandLine and checks one part of the
// result. printsWithoutDisplay starts the built programs as child processes, and texts calls
// VersionText and HelpText directly.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // The expected action is stored as an int so the column and QCOMPARE need no metatype
    // registration for the enum.
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        const int window = int(CommandLine::Action::OpenWindow);
        const int help = int(CommandLine::Action::ShowHelp);
        const int version = int(CommandLine::Action::ShowVersion);
        QTest::newRow("nothing") << QStringList{} << window;
        QTest::newRow("--help") << QStringList{"--help"} << help;
        QTest::newRow("-h") << QStringList{"-h"} << help;
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("-v") << QStringList{"-v"} << version;
        // The parser has to step over Qt's own option and its value. Only then does --version
        // after "-platform xcb" still count.
        QTest::newRow("after Qt's options") << QStringList{"-platform", "xcb", "--version"} << version;
        // Between the two display-free actions, the earlier one on the line decides. Here
        // --version comes first, so the result is ShowVersion.
        QTest::newRow("first one wins") << QStringList{"--version", "--help"} << version;
        QTest::newRow("unknown options ignored") << QStringList{"--frobnicate", "x", "-style=fusion"} << window;
        // -qwindowtitle takes the next argument as its value. That means "--help" is used up as a
        // title and the window opens.
        QTest::newRow("value of a Qt option") << QStringList{"-qwindowtitle", "--help"} << window;
        // A double-dash Qt option also takes its value. "--style" swallows "--version", so the
        // window opens.
        QTest::newRow("value of a Qt option, double dash") << QStringList{"--style", "--version"} << window;
        // After "--", nothing is read as an option, so "--help" there changes nothing.
        QTest::newRow("after --") << QStringList{"--", "--help"} << window;
        // Options match whole words only. "--helpme" and "--versions" are neither help nor
        // version.
        QTest::newRow("not a prefix match") << QStringList{"--helpme", "--versions"} << window;
        const int collect = int(CommandLine::Action::Collect);
        QTest::newRow("--collect") << QStringList{"--collect"} << collect;
        // Help wins over a collection given before it. A collection therefore never starts when
        // --help is on the line.
        QTest::newRow("--collect, help asked") << QStringList{"--collect", "--help"} << help;
        // The collection's own options do not switch the action, so without --collect the window
        // still opens.
        QTest::newRow("collect options without --collect") << QStringList{"--controller", "00112233AB01", "--json"} << window;
        QTest::newRow("--collect after --") << QStringList{"--", "--collect"} << window;
        QTest::newRow("--collect as a Qt option's value") << QStringList{"-qwindowtitle", "--collect"} << window;
    }
    // Both sides are compared as ints, the same way the rows stored them.
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QCOMPARE(int(ParseCommandLine(args).action), action);
    }

    // What a collection is asked to do; every argument must be one of its options.
    void parseCollect_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("controllers");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("exportDir");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("error");
        // An invalid, default-constructed date stands for an unbounded end of the period.
        const QDate none;
        // A bare --collect gives an empty controller list, no period, no interface, no export
        // folder and no JSON.
        QTest::newRow("every controller") << QStringList{"--collect"} << QStringList{} << none << none << "" << "" << false << "";
        // Both the "--opt value" and "--opt=value" spellings are accepted. A lowercase MAC comes
        // back in upper case: "00112233ab01" becomes "00112233AB01".
        QTest::newRow("everything") << QStringList{"--collect", "--controller", "00112233ab01", "--controller=00112233AB02",
                                                   "--from", "2026-01-02", "--to=2026-01-31", "--interface", "eth0",
                                                   "--export-dir", "/srv/export", "--json"}
                                    << QStringList{"00112233AB01", "00112233AB02"} << QDate(2026, 1, 2) << QDate(2026, 1, 31)
                                    << "eth0" << "/srv/export" << true << "";
        // --controller is accepted even before --collect. The same MAC given twice, in different
        // case, is kept only once.
        QTest::newRow("a controller twice, any case") << QStringList{"--controller", "aabbccddeeff", "--collect", "--controller", "AABBCCDDEEFF"}
                                                      << QStringList{"AABBCCDDEEFF"} << none << none << "" << "" << false << "";
        // A period of a single day is allowed: --from may equal --to.
        QTest::newRow("one day") << QStringList{"--collect", "--from", "2026-02-28", "--to", "2026-02-28"} << QStringList{}
                                 << QDate(2026, 2, 28) << QDate(2026, 2, 28) << "" << "" << false << "";
        // Eleven digits are one short. The message quotes the argument exactly as typed.
        QTest::newRow("MAC of 11 digits") << QStringList{"--collect", "--controller", "00112233AB0"} << QStringList{} << none << none
                                          << "" << "" << false
                                          << "--controller «00112233AB0»: MAC-адрес контроллера — 12 шестнадцатеричных цифр без разделителей";
        QTest::newRow("MAC not hex") << QStringList{"--collect", "--controller", "00112233AB0G"} << QStringList{} << none << none
                                     << "" << "" << false
                                     << "--controller «00112233AB0G»: MAC-адрес контроллера — 12 шестнадцатеричных цифр без разделителей";
        // Both dates are parsed before the order check fails. The error message names them as
        // "2026-01-02 позже 2026-01-01".
        QTest::newRow("--from after --to") << QStringList{"--collect", "--to", "2026-01-01", "--from", "2026-01-02"} << QStringList{}
                                           << QDate(2026, 1, 2) << QDate(2026, 1, 1) << "" << "" << false
                                           << "--from 2026-01-02 позже --to 2026-01-01";
        QTest::newRow("day of another form") << QStringList{"--collect", "--from", "02.01.2026"} << QStringList{} << none << none
                                             << "" << "" << false << "--from «02.01.2026»: нужна дата вида ГГГГ-ММ-ДД";
        // 2026 is not a leap year, so February 29 does not exist. A well-formed but impossible day
        // gets the same message as a wrong form.
        QTest::newRow("no such day") << QStringList{"--collect", "--to", "2026-02-29"} << QStringList{} << none << none << "" << ""
                                     << false << "--to «2026-02-29»: нужна дата вида ГГГГ-ММ-ДД";
        // In a collection, Qt's options are not skipped but refused. This is unlike the window
        // case.
        QTest::newRow("unknown option") << QStringList{"--collect", "-platform", "offscreen"} << QStringList{} << none << none << ""
                                        << "" << false << "неизвестный параметр «-platform»";
        QTest::newRow("value missing at the end") << QStringList{"--collect", "--interface"} << QStringList{} << none << none << ""
                                                  << "" << false << "у параметра --interface нет значения";
        // An argument that is itself an option is never taken as the missing value before it.
        QTest::newRow("value missing before an option") << QStringList{"--collect", "--export-dir", "--json"} << QStringList{}
                                                        << none << none << "" << "" << false
                                                        << "у параметра --export-dir нет значения";
        // An empty value after "=" counts as no value at all.
        QTest::newRow("empty value") << QStringList{"--collect", "--interface="} << QStringList{} << none << none << "" << ""
                                     << false << "у параметра --interface нет значения";
        // Giving the same option a second time is an error, even when the two values differ.
        QTest::newRow("a day given twice") << QStringList{"--collect", "--from", "2026-01-01", "--from", "2026-01-02"}
                                           << QStringList{} << QDate(2026, 1, 1) << none << "" << "" << false
                                           << "параметр --from указан дважды";
        // Plain arguments are refused. "--" does not let them through either, as the next row
        // shows.
        QTest::newRow("a stray argument") << QStringList{"--collect", "nightly"} << QStringList{} << none << none << "" << ""
                                          << false << "лишний аргумент «nightly»";
        QTest::newRow("after --") << QStringList{"--collect", "--", "x"} << QStringList{} << none << none << "" << "" << false
                                  << "лишний аргумент «x»";
    }
    // The action stays Collect even when the arguments are wrong. On error, the field values are
    // not compared, so the dates in error rows are not checked.
    void parseCollect()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, controllers);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, interfaceName);
        QFETCH(QString, exportDir);
        QFETCH(bool, json);
        QFETCH(QString, error);
        const CommandLine cl = ParseCommandLine(args);
        QCOMPARE(int(cl.action), int(CommandLine::Action::Collect));
        QCOMPARE(cl.error, error);
        if (!error.isEmpty())
            return;
        QCOMPARE(cl.collect.controllers, controllers);
        QCOMPARE(cl.collect.from, from);
        QCOMPARE(cl.collect.to, to);
        QCOMPARE(cl.collect.interfaceName, interfaceName);
        QCOMPARE(cl.collect.exportDir, exportDir);
        QCOMPARE(cl.collect.json, json);
    }

    // --site names the site folder for the window and for the collection alike.
    void parseSite_data()
    {
        // The site folder goes in its own field, outside the collection options, because the
        // window uses it too.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("error");
        const int window = int(CommandLine::Action::OpenWindow);
        const int collect = int(CommandLine::Action::Collect);
        QTest::newRow("window") << QStringList{"--site", "/srv/movrel"} << window << "/srv/movrel" << "";
        QTest::newRow("window, with =") << QStringList{"-style", "fusion", "--site=/srv/movrel"} << window << "/srv/movrel" << "";
        // A missing value is reported, yet the action stays OpenWindow.
        QTest::newRow("window, no value") << QStringList{"--site"} << window << "" << "у параметра --site нет значения";
        // "--help" is not taken as the site folder's value. Help is shown and no error is
        // reported.
        QTest::newRow("window, an option after it") << QStringList{"--site", "--help"} << int(CommandLine::Action::ShowHelp) << "" << "";
        QTest::newRow("collection") << QStringList{"--collect", "--site", "/srv/movrel", "--json"} << collect << "/srv/movrel" << "";
        // --site may come before --collect and still applies to the collection.
        QTest::newRow("collection, before --collect") << QStringList{"--site=/srv/a", "--collect"} << collect << "/srv/a" << "";
        QTest::newRow("collection, twice") << QStringList{"--collect", "--site", "/a", "--site", "/b"} << collect << "/a"
                                           << "параметр --site указан дважды";
        QTest::newRow("collection, no value") << QStringList{"--collect", "--site"} << collect << ""
                                              << "у параметра --site нет значения";
    }
    // The site is compared only when no error is expected. The "/a" in the duplicate row is
    // therefore not checked.
    void parseSite()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, site);
        QFETCH(QString, error);
        const CommandLine cl = ParseCommandLine(args);
        QCOMPARE(int(cl.action), action);
        QCOMPARE(cl.error, error);
        if (error.isEmpty())
            QCOMPARE(cl.site, site);
    }

    // --jobs: how many controllers are asked at once, 1 to 32, four unless given.
    void parseJobs_data()
    {
        // The jobs column is compared only in rows without an error. The 0 in error rows is a
        // filler.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("error");
        // When --jobs is not given, four controllers are asked at once.
        QTest::newRow("not given") << QStringList{"--collect"} << 4 << "";
        QTest::newRow("one") << QStringList{"--collect", "--jobs", "1"} << 1 << "";
        QTest::newRow("the most, with =") << QStringList{"--collect", "--jobs=32"} << 32 << "";
        // The range is 1 to 32 inclusive. Both ends are accepted (rows above), and 0 and 33 are
        // refused.
        QTest::newRow("zero") << QStringList{"--collect", "--jobs", "0"} << 0 << "--jobs «0»: нужно число от 1 до 32";
        QTest::newRow("too many") << QStringList{"--collect", "--jobs", "33"} << 0 << "--jobs «33»: нужно число от 1 до 32";
        // The whole value must be a number: "4x" is refused rather than read as 4.
        QTest::newRow("not a number") << QStringList{"--collect", "--jobs", "4x"} << 0 << "--jobs «4x»: нужно число от 1 до 32";
        QTest::newRow("twice") << QStringList{"--collect", "--jobs", "2", "--jobs=3"} << 0 << "параметр --jobs указан дважды";
        QTest::newRow("no value") << QStringList{"--collect", "--jobs"} << 0 << "у параметра --jobs нет значения";
    }
    void parseJobs()
    {
        QFETCH(QStringList, args);
        QFETCH(int, jobs);
        QFETCH(QString, error);
        const CommandLine cl = ParseCommandLine(args);
        QCOMPARE(int(cl.action), int(CommandLine::Action::Collect));
        QCOMPARE(cl.error, error);
        if (error.isEmpty())
            QCOMPARE(cl.collect.jobs, jobs);
    }

    // Both programs, started with no display at all: before, QApplication aborted here.
    void printsWithoutDisplay_data()
    {
        // Each row names a built program, the option to pass and a fragment its standard output
        // must contain.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("movrel_8b --version") << "movrel_8b" << "--version" << "movrel_8b (Movrel v2.6 (8byte))\n";
        QTest::newRow("movrel --version") << "movrel" << "--version" << "movrel (Movrel v2.5)\n";
        QTest::newRow("movrel_8b --help") << "movrel_8b" << "--help" << "Использование: movrel_8b [--help | --version]";
        QTest::newRow("movrel --help") << "movrel" << "-h" << "Movrel v2.5 — ЛУМЕР Контроль доступа - Считыватель";
        // This row checks the collection's usage line, including its leading spaces, as it appears
        // in the help.
        QTest::newRow("movrel_8b --help, the collection") << "movrel_8b" << "--help" << "               movrel_8b --collect [--controller MAC]...";
    }
    void printsWithoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QString, expected);
        // MOVREL_BINARY_DIR is the build folder, so this runs the freshly built programs, not
        // installed ones.
        const QString path = QStringLiteral(MOVREL_BINARY_DIR "/") + program;
        QVERIFY2(QFile::exists(path), qPrintable(path + " is not built"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these removed, no display or platform plugin can be reached. The program must
        // answer without starting a GUI application.
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(path, {option});
        // A program that hangs waiting for a display fails here after 30 s instead of blocking the
        // run.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Both help and version end the program with exit code 0.
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.contains(expected), qPrintable(out));
        // An empty stderr also catches any warning printed while the program starts.
        QVERIFY2(p.readAllStandardError().isEmpty(), "nothing on stderr");
    }

    // The text functions are called directly, with no process started, so each sentence can be
    // checked without a running program.
    void texts()
    {
        // The version line is the program name, the window title in parentheses and a newline.
        QCOMPARE(VersionText(QStringLiteral("movrel_8b"), KeyVariant::EightByte), QStringLiteral("movrel_8b (Movrel v2.6 (8byte))\n"));
        const QString help = HelpText(QStringLiteral("movrel"), KeyVariant::SixByte);
        QVERIFY(help.contains(QStringLiteral("--help")));
        QVERIFY(help.contains(QStringLiteral("--version")));
        QVERIFY(help.contains(QStringLiteral("settings.ini")));
        // Every collection option appears in the help, each with its value's placeholder where it
        // takes one.
        for (const char *option : {"--collect", "--controller MAC", "--from", "--to", "--interface", "--export-dir", "--jobs N", "--json"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // This platform's places, each where it belongs.
        for (const QString &place : {QStringLiteral("установленной программы — ~/.config/movrel/ (при"),
                                     QStringLiteral("туда копируется /etc/xdg/movrel/settings.ini, если"),
                                     QStringLiteral("по умолчанию — ~/.local/share/movrel/DB);"),
                                     QStringLiteral("ПАПКА/<MAC>-<ГГГГММДД-ЧЧММСС>.txt")})
            QVERIFY2(help.contains(place), qPrintable(place));
        // No '%' may remain in the help, so no argument placeholder is left unfilled.
        QVERIFY(!help.contains(QLatin1Char('%')));
    }
};

// The tests run without a GUI application, so none of them needs a display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
