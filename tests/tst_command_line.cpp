// The command line: --help and --version answer without a display; anything else leaves
// the program to open its window as always.
#include "app/command_line.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// Covers two things: ParseCommandLine run on argument lists here in the process, and the built
// programs started as child processes with no display settings at all.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        // The actions are kept as ints, so the data table needs no metatype for the enum and
        // QCOMPARE compares plain numbers.
        const int window = int(CommandLine::Action::OpenWindow);
        const int help = int(CommandLine::Action::ShowHelp);
        const int version = int(CommandLine::Action::ShowVersion);
        QTest::newRow("nothing") << QStringList{} << window;
        QTest::newRow("--help") << QStringList{"--help"} << help;
        QTest::newRow("-h") << QStringList{"-h"} << help;
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("-v") << QStringList{"-v"} << version;
        // Qt's own options and their values are stepped over, so "--version" after "-platform xcb"
        // still decides.
        QTest::newRow("after Qt's options") << QStringList{"-platform", "xcb", "--version"} << version;
        // Only the first recognised option counts; a later "--help" changes nothing.
        QTest::newRow("first one wins") << QStringList{"--version", "--help"} << version;
        QTest::newRow("unknown options ignored") << QStringList{"--frobnicate", "x", "-style=fusion"} << window;
        // "-qwindowtitle" takes a value, so the "--help" after it is that value and opens the
        // window.
        QTest::newRow("value of a Qt option") << QStringList{"-qwindowtitle", "--help"} << window;
        // The double-dash spelling of a Qt option swallows its value the same way.
        QTest::newRow("value of a Qt option, double dash") << QStringList{"--style", "--version"} << window;
        // After "--" no argument is read as an option.
        QTest::newRow("after --") << QStringList{"--", "--help"} << window;
        // Options match whole words only: "--helpme" is neither help nor a prefix of it.
        QTest::newRow("not a prefix match") << QStringList{"--helpme", "--versions"} << window;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QCOMPARE(int(ParseCommandLine(args).action), action);
    }

    // Both programs, started with no display at all: before, QApplication aborted here.
    void printsWithoutDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("movrel_8b --version") << "movrel_8b" << "--version" << "movrel_8b (Movrel v2.6 (8byte))\n";
        QTest::newRow("movrel --version") << "movrel" << "--version" << "movrel (Movrel v2.5)\n";
        QTest::newRow("movrel_8b --help") << "movrel_8b" << "--help" << "Использование: movrel_8b [--help | --version]";
        QTest::newRow("movrel --help") << "movrel" << "-h" << "Movrel v2.5 — ЛУМЕР Контроль доступа - Считыватель";
    }
    void printsWithoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QString, expected);
        // The directory comes from a build-time string literal joined to "/"; the check below
        // fails early if the program was not built there.
        const QString path = QStringLiteral(MOVREL_BINARY_DIR "/") + program;
        QVERIFY2(QFile::exists(path), qPrintable(path + " is not built"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these three removed, the child has no display to reach, so the row passes only if
        // the option is answered before any window is set up.
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(path, {option});
        // A hanging child fails after 30 seconds instead of blocking the run.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // A substring check, so each help row pins one line of the text; on failure the message is
        // the whole output.
        QVERIFY2(out.contains(expected), qPrintable(out));
        // Any platform warning the child writes to stderr fails the row too.
        QVERIFY2(p.readAllStandardError().isEmpty(), "nothing on stderr");
    }

    void texts()
    {
        // The version text is compared exactly, trailing newline included.
        QCOMPARE(VersionText(QStringLiteral("movrel_8b"), KeyVariant::EightByte), QStringLiteral("movrel_8b (Movrel v2.6 (8byte))\n"));
        const QString help = HelpText(QStringLiteral("movrel"), KeyVariant::SixByte);
        QVERIFY(help.contains(QStringLiteral("--help")));
        QVERIFY(help.contains(QStringLiteral("--version")));
        QVERIFY(help.contains(QStringLiteral("settings.ini")));
    }
};

// A core application only, so the parse rows need no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
