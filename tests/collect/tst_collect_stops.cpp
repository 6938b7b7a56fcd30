// `--collect` that cannot run or must not: arguments it cannot take, a site where nothing can
// start, and a window of the same folder. The program file itself, started without a display.
#include "site/registry.h"
#include "site/site_startup.h"
#include "app/tform1.h"
#include "support/form_fixture.h"
#include "support/controller_sim_process.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/collect_site.h"

#include <QElapsedTimer>
#include <QUdpSocket>

// Each test runs the built program as a separate process and judges it by its exit status, its
// stdout and its stderr, and afterwards by the site's settings.ini and its fb_evn table.
class TestCollectStops : public QObject {
    Q_OBJECT
private slots:
    // Arguments that cannot be run: status 2 and one line that says what is wrong, before
    // anything is touched.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        // The says column only has to appear somewhere in stderr, because badArguments checks it
        // with contains, so some rows give just the part that quotes the bad value.
        QTest::newRow("MAC of 11 digits") << QStringList{"--collect", "--controller", "00112233AB0"}
                                          << "--controller «00112233AB0»: MAC-адрес контроллера — 12 шестнадцатеричных цифр";
        QTest::newRow("MAC with separators") << QStringList{"--collect", "--controller=00:11:22:33:AB:03"}
                                             << "--controller «00:11:22:33:AB:03»";
        // The two days are compared as dates, and a --from that falls after --to is refused before
        // anything runs.
        QTest::newRow("--from after --to") << QStringList{"--collect", "--from", "2026-03-02", "--to", "2026-03-01"}
                                           << "--from 2026-03-02 позже --to 2026-03-01";
        QTest::newRow("unknown option") << QStringList{"--collect", "--frobnicate"} << "неизвестный параметр «--frobnicate»";
        // 2026-02-30 has the right form but is not a real day, so the check covers the calendar
        // and not only the pattern.
        QTest::newRow("not a day") << QStringList{"--collect", "--to", "2026-02-30"} << "--to «2026-02-30»: нужна дата вида ГГГГ-ММ-ДД";
        QTest::newRow("no value") << QStringList{"--collect", "--export-dir"} << "у параметра --export-dir нет значения";
        // --json before --collect is not what is reported; the bare word nightly is named as the
        // stray argument.
        QTest::newRow("a stray argument") << QStringList{"--json", "nightly", "--collect"} << "лишний аргумент «nightly»";
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // Both program files take the same arguments, and each must begin its message with its own
        // name.
        for (const QString program : {QStringLiteral("movrel_8b"), QStringLiteral("movrel")}) {
            const Run r = RunProgram(QStringLiteral(MOVREL_BINARY_DIR "/") + program, arguments);
            QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
            QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
            QVERIFY2(r.err.startsWith(program + QStringLiteral(": ")), qPrintable(r.err));
            QVERIFY2(r.err.contains(says), qPrintable(r.err));
            // The newline count of exactly one, together with the check that follows, means stderr
            // is a single line ending in a newline.
            QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
            QVERIFY(r.err.endsWith(QLatin1Char('\n')));
        }
    }

    // Nothing can start: status 2 and the reason on stderr, nothing on stdout, settings.ini
    // and the database untouched.
    void cannotStart_data()
    {
        // kind picks the one precondition that is broken in an otherwise ready site.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("no settings.ini") << "settings" << "Файл настроек не найден.";
        QTest::newRow("database missing") << "database" << "Невозможно соединиться с базой данных.";
        QTest::newRow("port 7714 busy") << "port" << "UDP-порт 7714 занят другой программой.";
        QTest::newRow("export folder missing") << "export" << "Папка для экспорта";
        QTest::newRow("no controllers") << "controllers" << "В таблице fb_dvs нет ни одного контроллера";
    }
    void cannotStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        Site site;
        // The controllers case sets up the site with no controllers; every other case gets the
        // single controller kGood.
        site.setUp(QStringLiteral("movrel_8b"), kind == QLatin1String("controllers") ? QList<QPair<QString, QString>>{}
                                                                                     : QList<QPair<QString, QString>>{{kGood, QStringLiteral("7F000003")}});
        // setUp reports its trouble through QTest failures, so the test stops here rather than
        // running against a half-built site.
        if (QTest::currentTestFailed())
            return;
        QStringList arguments{QStringLiteral("--collect")};
        // holder is declared outside the if chain so that its bind on port 7714 lasts through the
        // program run and ends only with the test.
        QUdpSocket holder;
        if (kind == QLatin1String("settings"))
            QVERIFY(QFile::remove(site.ini()));
        else if (kind == QLatin1String("database"))
            WriteAll(site.ini(), "[main]\nDB_path=" + QFile::encodeName(site.folder()) + "nowhere\n");
        else if (kind == QLatin1String("port"))
            QVERIFY(holder.bind(QHostAddress::AnyIPv4, 7714));
        else if (kind == QLatin1String("export"))
            arguments << QStringLiteral("--export-dir") << site.folder() + QStringLiteral("missing");
        // The snapshot is taken after this case has made its own change, so the comparison at the
        // end only catches writes made by the program.
        const QByteArray settings = ReadAll(site.ini());

        const Run r = RunProgram(site.program, arguments);
        QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
        QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        if (kind == QLatin1String("database"))
            QVERIFY2(r.err.contains(site.folder() + QStringLiteral("nowhere/CBASE.FDB")), qPrintable(r.err));
        QCOMPARE(ReadAll(site.ini()), settings);
        // No rows in fb_evn means the program collected nothing before it stopped.
        QCOMPARE(site.db->value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("0"));
    }

    // The window and a collection in one folder exclude each other, whichever comes first:
    // the second says so and ends.
    void windowAndCollectionExcludeEachOther()
    {
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{kSilent, QStringLiteral("7F000004")}});
        if (QTest::currentTestFailed())
            return;
        const QByteArray settings = ReadAll(site.ini());
        // The window and --collect must produce exactly this text, because each half of the test
        // compares against it.
        const QString says = AnotherCopyText(site.folder());

        // The window first: the collection ends at once.
        {
            // The window is only constructed, never given FormCreate, and it lives until the end
            // of this block; that alone must make --collect refuse.
            TForm1 window(KeyVariant::EightByte, ProgramSite(site.folder(), KeyVariant::EightByte));
            QVERIFY(!window.anotherCopyRunning());
            const Run r = RunProgram(site.program, {QStringLiteral("--collect")});
            QVERIFY2(r.exitCode == 2, qPrintable(Explain(r)));
            QVERIFY2(r.out.isEmpty(), qPrintable(Explain(r)));
            QCOMPARE(r.err, QStringLiteral("movrel_8b: ") + says + QLatin1Char('\n'));
        }

        // The collection first (waiting on a silent controller): the window says so and ends.
        ControllerSimProcess silent;
        QVERIFY2(silent.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.4"), QStringLiteral("--silent")}),
                 qPrintable(silent.errorText()));
        QProcess collect;
        collect.start(site.program, {QStringLiteral("--collect")});
        QVERIFY(collect.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        // The loop polls every 50 ms until the simulator logs a request, which shows the
        // collection is under way; it gives up after 30 s or if the process ends first.
        while (silent.logEntries().isEmpty() && clock.elapsed() < 30000 && collect.state() == QProcess::Running)
            QTest::qWait(50);
        QVERIFY2(!silent.logEntries().isEmpty(), collect.readAllStandardError().constData());
        {
            // answerer gathers the texts of the modal messages shown while it exists; texts() is
            // compared below with the single expected message.
            ModalAnswerer answerer;
            TForm1 window(KeyVariant::EightByte, ProgramSite(site.folder(), KeyVariant::EightByte));
            window.registry = std::make_shared<FixedRegistry>();
            QVERIFY(window.anotherCopyRunning());
            window.FormCreate();
            QCOMPARE(answerer.texts(), QStringList{says});
            QVERIFY(window.startupStopped());
            // Startup stopped before any database was opened, so pFIBDatabase12 is still empty.
            QVERIFY(!window.pFIBDatabase12);
        }
        QVERIFY(collect.waitForFinished(30000));
        // The collection itself ends with status 1, not 2, and prints one stdout line that starts
        // with the controller and reports that it did not answer.
        QCOMPARE(collect.exitCode(), 1);
        const QString line = QString::fromUtf8(collect.readAllStandardOutput());
        QVERIFY2(line.startsWith(kSilent) && line.endsWith(QStringLiteral("Контроллер не отвечает\n")), qPrintable(line));
        // settings.ini is byte-for-byte what it was, even after both programs ran against the
        // folder.
        QCOMPARE(ReadAll(site.ini()), settings);
    }

};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestCollectStops)
#include "tst_collect_stops.moc"
