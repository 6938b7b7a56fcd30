// Two loading runs of one controller at once, as two workstations loading the same list
// into one server do: one run loads, the other is refused with a box and stores nothing, so
// every event is stored once. The run claims its controller in its own attachment while it
// loads and leaves the site's tables alone: fb_dvs stays editable, and may be a view.
#include "app/date_field.h"
#include "db/database.h"
#include "db/statement.h"
#include "app/tform1.h"
#include "dbload/controller_load_claim.h"
#include "link/hex.h"
#include "support/event_lines.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/netns.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

Q_DECLARE_METATYPE(KeyVariant)

namespace {

const QString kMac = QStringLiteral("00112233AB01");
const QString kDone = QStringLiteral("Выполнено");
const QDate kDay(2015, 6, 10);

// A workstation: the program started in a folder of its own whose settings.ini names the
// site's database (`dbPath` as DB_path, `password` as DB_pass), with the event list of a
// download, ready to load.
// `ownLoopback`: the window and its controller get a loopback of their own, as a second PC on
// the network would (one machine has a single UDP port 7714); its start-up still attaches the
// database over the machine's loopback, where the server is, and that connection stays there.
struct Workstation {
    Workstation(KeyVariant variant, const QString &dbPath, const QString &password, int n, bool ownLoopback = false)
    {
        if (!program.isValid() || !WriteSiteSettings(program.path(), dbPath, password)) {
            error = QStringLiteral("cannot write the workstation's settings.ini");
            return;
        }
        if (ownLoopback) {
            const int machine = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (machine < 0 || !UsePrivateLoopback(&error)) {
                if (machine >= 0)
                    ::close(machine);
                return;
            }
            form = ProgramWindow(program.path(), variant);
            {
                const NetnsScope machineNetwork(machine);
                ::close(machine);
                if (!machineNetwork.entered()) {
                    error = machineNetwork.errorText();
                    return;
                }
                form->FormCreate();
            }
            QTest::qWait(20);
        } else {
            form = StartProgram(program.path(), variant, answers);
        }
        if (form->startupStopped() || !answers.boxes.isEmpty()) {
            error = QStringLiteral("start-up: ") + answers.texts().join(QLatin1String(" | "));
            return;
        }
        TForm1 &f = *form;
        // The session sets the period to the list's: the day of kDay.
        if (!DownloadEventList(f, EventLines(n, QDateTime(kDay, QTime(0, 0))), kMac, &error))
            return;
        ready = true;
        answers.clear();
    }
    void load()
    {
        answers.clear();
        QVERIFY(ShowWindow(*form));
        CLICK_ON(form->controls().Button5);
    }
    QString loaded() const { return form->controls().Label11->text(); }
    QString duplicates() const { return form->controls().Label12->text(); }
    bool buttonsEnabled() const
    {
        return form->controls().Button2->isEnabled() && form->controls().Button5->isEnabled() && form->controls().Button6->isEnabled();
    }
    QTemporaryDir program;
    ModalAnswerer answers;
    std::unique_ptr<TForm1> form;
    bool ready = false;
    QString error;
};

// The second workstation: this test program started again with --load-run. It prepares its
// window, says "ready", loads when told "go" on its input, and prints its boxes and counters.
int secondWorkstation(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const KeyVariant variant = args.value(3) == QLatin1String("6") ? KeyVariant::SixByte : KeyVariant::EightByte;
    std::string password;
    std::getline(std::cin, password); // the password comes on the input, not the command line
    Workstation w(variant, args.value(2), QString::fromStdString(password), args.value(4).toInt(), true);
    if (!w.ready) {
        std::cerr << w.error.toStdString() << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    w.load();
    std::cout << w.answers.texts().join(QLatin1Char('|')).toStdString() << '\n'
              << w.loaded().toStdString() << '\n'
              << w.duplicates().toStdString() << std::endl;
    return 0;
}

// Another workstation that claims a controller and then hangs on: this test program started
// again with --claim. It says "claimed" and waits until it is killed or its input ends.
int claimingWorkstation(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::string password;
    std::getline(std::cin, password);
    FbDatabase db;
    db.connect(FbTestDb::clientLibrary(), args.value(2), QStringLiteral("SYSDBA"), QString::fromStdString(password));
    ControllerLoadClaim claim;
    if (claim.acquire(db, args.value(3)) != ControllerLoadClaim::Outcome::Held)
        return 1;
    std::cout << "claimed" << std::endl;
    std::string rest;
    std::getline(std::cin, rest);
    return 0;
}

QString doubled(const FbTestDb &db)
{
    return db.value(QStringLiteral("SELECT COUNT(*) FROM (SELECT dt, dvs, evn, evnh, uid FROM fb_evn "
                                   "GROUP BY dt, dvs, evn, evnh, uid HAVING COUNT(*) > 1)"));
}

QString refusal()
{
    return ControllerLoadClaim::heldElsewhereMessage(kMac) + QLatin1Char('.');
}

} // namespace

class TestDbloadConcurrent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { AddFbEngineRows(); }
    void init()
    {
        const QString reason = FbEngineSkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void twoWorkstationsLoadOneList_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::newRow("8-byte keys") << KeyVariant::EightByte;
        QTest::newRow("6-byte keys") << KeyVariant::SixByte;
    }

    // Two programs, one list, started together: the events are stored once.
    void twoWorkstationsLoadOneList()
    {
        QFETCH(KeyVariant, variant);
        if (!FbEngineOptions().onServer)
            QSKIP("an embedded database is open to one program at a time: workstations share it through a server");
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        const int n = 20000;

        QProcess second;
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--load-run"), db.dbPathSetting(), variant == KeyVariant::SixByte ? "6" : "8",
                      QString::number(n)});
        QVERIFY(second.waitForStarted());
        second.write(db.password().toUtf8() + '\n');
        auto ended = qScopeGuard([&] {
            second.closeWriteChannel();
            if (!second.waitForFinished(60000))
                second.kill();
        });
        QByteArray out;
        while (!out.contains("ready\n") && second.waitForReadyRead(60000))
            out += second.readAllStandardOutput();
        QVERIFY2(out.contains("ready\n"), second.readAllStandardError().constData());

        Workstation first(variant, db.dbPathSetting(), db.password(), n);
        QVERIFY2(first.ready, qPrintable(first.error));
        second.write("go\n");
        second.waitForBytesWritten();
        first.load();
        // It may have ended already, noticed while this window's box was up.
        if (second.state() != QProcess::NotRunning)
            QVERIFY(second.waitForFinished(120000));
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().right(3000).constData());
        const QStringList secondOut =
            QString::fromUtf8(second.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(secondOut.size() >= 3, qPrintable(secondOut.join(QLatin1Char('\n'))));
        const QStringList secondBoxes = secondOut[0].split(QLatin1Char('|'), Qt::SkipEmptyParts);

        // One of the two loaded everything; the other was told and stored nothing.
        const bool firstLoaded = first.answers.texts() == QStringList{kDone};
        const QStringList refusedBoxes = firstLoaded ? secondBoxes : first.answers.texts();
        const QStringList loadedBoxes = firstLoaded ? first.answers.texts() : secondBoxes;
        QCOMPARE(loadedBoxes, QStringList{kDone});
        QCOMPARE(refusedBoxes, QStringList{refusal()});
        QCOMPARE(firstLoaded ? first.loaded() : secondOut[1], QString::number(n));
        QCOMPARE(firstLoaded ? secondOut[1] : first.loaded(), QStringLiteral("0"));
        QCOMPARE(firstLoaded ? secondOut[2] : first.duplicates(), QStringLiteral("0"));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(doubled(db), QStringLiteral("0"));
        QVERIFY(first.buttonsEnabled());

        // Loaded again once the other run has ended: all duplicates.
        first.load();
        QCOMPARE(first.answers.texts(), QStringList{kDone});
        QCOMPARE(first.duplicates(), QString::number(n));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
    }

    void runWhileAnotherHoldsTheController_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::addColumn<QString>("listed");  // the controller's row in fb_dvs
        QTest::addColumn<QString>("claimed"); // what the other workstation claims
        QTest::addColumn<bool>("refused");
        QTest::newRow("same controller, 8-byte keys") << KeyVariant::EightByte << kMac << kMac << true;
        QTest::newRow("same controller, 6-byte keys") << KeyVariant::SixByte << kMac << kMac << true;
        QTest::newRow("same controller in lower case") << KeyVariant::EightByte << kMac << kMac.toLower() << true;
        QTest::newRow("controller without a row in fb_dvs")
            << KeyVariant::EightByte << "AABBCCDDEEFF" << kMac << true;
        QTest::newRow("another controller claimed") << KeyVariant::EightByte << kMac << "AABBCCDDEEFF" << false;
    }

    // Another attachment holds the controller (another workstation's run, seen from here):
    // the run stops with the box before its first event; once released, the list loads.
    // The claim is the MAC whatever its case, and needs no row in fb_dvs.
    void runWhileAnotherHoldsTheController()
    {
        QFETCH(KeyVariant, variant);
        QFETCH(QString, listed);
        QFETCH(QString, claimed);
        QFETCH(bool, refused);
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(listed));
        Workstation w(variant, db.dbPathSetting(), db.password(), 10);
        QVERIFY2(w.ready, qPrintable(w.error));

        FbDatabase other;
        other.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        auto held = std::make_unique<ControllerLoadClaim>();
        QCOMPARE(held->acquire(other, claimed), ControllerLoadClaim::Outcome::Held);

        w.load();
        if (refused) {
            QCOMPARE(w.answers.boxes.size(), 1);
            QCOMPARE(w.answers.boxes.first().text, refusal());
            QCOMPARE(w.answers.boxes.first().caption, ApplicationTitle());
            QCOMPARE(w.answers.boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(w.loaded(), QStringLiteral("0"));
            QCOMPARE(w.form->controls().ProgressBar3->value(), 0);
            QVERIFY(w.buttonsEnabled());
            QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("0"));
            // The refused run took its own claim back: the other one is the only one set.
            QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM MON$CONTEXT_VARIABLES "
                                             "WHERE MON$VARIABLE_NAME = 'MOVREL_LOAD'")),
                     QStringLiteral("1"));
            held.reset();
            w.load();
        }
        QCOMPARE(w.answers.texts(), QStringList{kDone});
        QCOMPARE(w.loaded(), QStringLiteral("10"));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("10"));
        // The row is unchanged, and the run let go of the controller when it ended.
        QCOMPARE(db.query(QStringLiteral("SELECT id, ip FROM fb_dvs")), (QList<QStringList>{{listed, ""}}));
        ControllerLoadClaim after;
        QCOMPARE(after.acquire(other, kMac), ControllerLoadClaim::Outcome::Held);
    }

    // A run that ends with an error lets go of the controller too.
    void failedRunReleasesTheController()
    {
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, '001-00000', "
                               "'2011-01-01 00:00:00', 'x')")
                    .arg(0x010000));
        Workstation w(KeyVariant::EightByte, db.dbPathSetting(), db.password(), 10);
        QVERIFY2(w.ready, qPrintable(w.error));
        w.load();
        QCOMPARE(w.answers.boxes.size(), 1);
        QVERIFY(w.answers.boxes.first().text != refusal());
        QCOMPARE(w.answers.boxes.first().icon, QMessageBox::Critical);

        FbDatabase other;
        other.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        ControllerLoadClaim after;
        QCOMPARE(after.acquire(other, kMac), ControllerLoadClaim::Outcome::Held);
    }

    void siteEditsTheControllerRow_data()
    {
        QTest::addColumn<bool>("beforeTheRun"); // an edit left open before the run, else one committed during it
        QTest::newRow("edit committed during the load") << false;
        QTest::newRow("edit left open across the load") << true;
    }

    // The site's own software edits the controller's row while a workstation loads its
    // events: the edit commits at once, and an edit left open holds no load back.
    void siteEditsTheControllerRow()
    {
        QFETCH(bool, beforeTheRun);
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        const int n = 20000;
        Workstation w(KeyVariant::EightByte, db.dbPathSetting(), db.password(), n);
        QVERIFY2(w.ready, qPrintable(w.error));

        FbDatabase site;
        site.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        FbStatement edit(site, QStringLiteral("UPDATE fb_dvs SET ip = :ip WHERE id = :id"));
        edit.setText(QStringLiteral("id"), kMac);
        edit.setText(QStringLiteral("ip"), QStringLiteral("C0A80105"));
        QString editError;
        int editedAt = -1;
        if (beforeTheRun)
            edit.execute();
        const QMetaObject::Connection hook =
            connect(w.form->controls().ProgressBar3, &QProgressBar::valueChanged, [&](int value) {
                if (beforeTheRun || editedAt >= 0 || value <= 0 || value >= n)
                    return;
                editedAt = value;
                try {
                    edit.execute();
                    site.commit();
                } catch (const std::exception &e) {
                    editError = QString::fromLocal8Bit(e.what());
                }
            });
        w.load();
        disconnect(hook);
        if (beforeTheRun)
            site.commit();
        else
            QVERIFY2(editedAt > 0, "the run ended before the site edited the row");
        QVERIFY2(editError.isEmpty(), qPrintable(editError));
        QCOMPARE(w.answers.texts(), QStringList{kDone});
        QCOMPARE(w.loaded(), QString::number(n));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(db.query(QStringLiteral("SELECT id, ip FROM fb_dvs")), (QList<QStringList>{{kMac, "C0A80105"}}));
    }

    // A site whose fb_dvs is a view over a table of its own loads like any other.
    void controllersAsAView()
    {
        FbTestDb::Options options = FbEngineOptions();
        options.withSchema = false;
        FbTestDb db(options);
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        QStringList schema = FbTestDb::schemaStatements();
        schema.replaceInStrings(QStringLiteral("CREATE TABLE fb_dvs "), QStringLiteral("CREATE TABLE site_devices "));
        schema << QStringLiteral("CREATE VIEW fb_dvs (id, ip) AS SELECT id, ip FROM site_devices WHERE ip IS NULL "
                                 "OR ip <> 'FFFFFFFF'");
        for (const QString &statement : schema)
            db.exec(statement);
        db.exec(QStringLiteral("INSERT INTO site_devices (id, ip) VALUES ('%1', NULL)").arg(kMac));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'FB_DVS' "
                                         "AND RDB$VIEW_BLR IS NOT NULL")),
                 QStringLiteral("1"));

        Workstation w(KeyVariant::SixByte, db.dbPathSetting(), db.password(), 10);
        QVERIFY2(w.ready, qPrintable(w.error));
        w.load();
        QCOMPARE(w.answers.texts(), QStringList{kDone});
        QCOMPARE(w.loaded(), QStringLiteral("10"));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("10"));
    }

    void endedWorkstationFreesTheController_data()
    {
        QTest::addColumn<bool>("killProcess"); // the other program killed, else its attachment ended
        QTest::newRow("attachment ended by an administrator") << false;
        QTest::newRow("workstation program killed") << true;
    }

    // A workstation that holds the controller and then dies (its program killed, or its
    // attachment ended on the server) frees it with its attachment: no one has to clear it.
    void endedWorkstationFreesTheController()
    {
        QFETCH(bool, killProcess);
        if (killProcess && !FbEngineOptions().onServer)
            QSKIP("an embedded database is open to one program at a time: a second program needs the server");
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        Workstation w(KeyVariant::EightByte, db.dbPathSetting(), db.password(), 10);
        QVERIFY2(w.ready, qPrintable(w.error));

        FbDatabase admin;
        admin.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        FbStatement holder(admin, QStringLiteral("SELECT MON$ATTACHMENT_ID FROM MON$CONTEXT_VARIABLES "
                                                 "WHERE MON$VARIABLE_NAME = 'MOVREL_LOAD'"));
        auto claimHolder = [&] {
            const QString id = holder.firstRow() ? holder.text(0) : QString();
            admin.commit(); // the next look takes a fresh snapshot
            return id;
        };

        QProcess second;
        FbDatabase other;
        ControllerLoadClaim otherClaim;
        auto ended = qScopeGuard([&] {
            if (second.state() != QProcess::NotRunning) {
                second.kill();
                second.waitForFinished();
            }
        });
        if (killProcess) {
            second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), db.attachName(), kMac});
            QVERIFY(second.waitForStarted());
            second.write(db.password().toUtf8() + '\n');
            QByteArray out;
            while (!out.contains("claimed\n") && second.waitForReadyRead(60000))
                out += second.readAllStandardOutput();
            QVERIFY2(out.contains("claimed\n"), second.readAllStandardError().constData());
        } else {
            other.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
            QCOMPARE(otherClaim.acquire(other, kMac), ControllerLoadClaim::Outcome::Held);
        }
        const QString held = claimHolder();
        QVERIFY(!held.isEmpty());
        w.load();
        QCOMPARE(w.answers.texts(), QStringList{refusal()});

        if (killProcess) {
            second.kill(); // no detach, no clean-up: the server sees the connection drop
            QVERIFY(second.waitForFinished());
            QElapsedTimer waited;
            waited.start();
            while (!claimHolder().isEmpty() && waited.elapsed() < 10000)
                QTest::qWait(20);
        } else {
            QString error;
            QVERIFY2(EndAttachmentAndWait(admin, held.toLongLong(), &error), qPrintable(error));
        }
        QCOMPARE(claimHolder(), QString());
        w.load();
        QCOMPARE(w.answers.texts(), QStringList{kDone});
        QCOMPARE(w.loaded(), QStringLiteral("10"));
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("10"));
    }

    // The claim cannot be checked (here: an administrator has ended the workstation's
    // attachment): the run refuses before its first event, and the box carries the engine's
    // own words as its details.
    void claimThatCannotBeChecked()
    {
        FbTestDb db(FbEngineOptions());
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
        Workstation w(KeyVariant::EightByte, db.dbPathSetting(), db.password(), 10);
        QVERIFY2(w.ready, qPrintable(w.error));
        QString me;
        {
            FbStatement id(*w.form->pFIBDatabase12, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
            QVERIFY(id.firstRow());
            me = id.text(0);
        }
        w.form->pFIBDatabase12->commit();
        FbDatabase admin;
        admin.connect(FbTestDb::clientLibrary(), db.attachName(), db.user(), db.password());
        QString error;
        QVERIFY2(EndAttachmentAndWait(admin, me.toLongLong(), &error), qPrintable(error));

        w.load();
        QCOMPARE(w.answers.boxes.size(), 1);
        const SeenBox box = w.answers.boxes.first();
        QCOMPARE(box.text, ControllerLoadClaim::notCheckedMessage(kMac) + QLatin1Char('.'));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.detail.startsWith(QLatin1String("Firebird: ")), qPrintable(box.detail));
        QVERIFY2(box.detail.contains(QLatin1String("335544856")), qPrintable(box.detail)); // isc_att_shutdown
        QCOMPARE(w.loaded(), QStringLiteral("0"));
        QVERIFY(w.buttonsEnabled());
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("0"));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--load-run")
        return secondWorkstation(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--claim")
        return claimingWorkstation(argc, argv);
    // Without the Firebird test server (on the machine's loopback) the window and its
    // simulator get a loopback of their own; with it, ctest's port lock keeps others off.
    QString why = QStringLiteral("the Firebird test server is on it");
    if (FbTestDb::serverUnavailableReason().isEmpty() || !UsePrivateLoopback(&why))
        qInfo("using the machine's loopback (%s)", qPrintable(why));
    QApplication app(argc, argv);
    TestDbloadConcurrent test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dbload_concurrent.moc"
