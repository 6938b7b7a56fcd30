// The loading run when the database fails under it, with the program started the way an
// operator starts it (settings.ini, start-up, the controller list from fb_dvs):
//  - the attachment is killed in the middle of a run, the operator starts the program again
//    and loads the same list: what was stored counts as duplicates, the rest is stored, and
//    no event is stored twice;
//  - another transaction holds fb_evn reserved: the run stops with the database's message at
//    the first new event (the shared transaction waits for no one), nothing is stored or
//    lost, and once the reservation is gone the same list loads in full;
//  - the attachment is ended at any moment of a run, most often inside an engine call: the
//    box comes soon, and a rerun stores the rest;
//  - the Firebird server is stopped in the middle of a run and started again.
// Every case runs with the database embedded and on the Firebird server.
#include "app/date_field.h"
#include "db/database.h"
#include "db/statement.h"
#include "site/registry.h"
#include "site/site_startup.h"
#include "app/tform1.h"
#include "link/hex.h"
#include "support/event_lines.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/private_loopback_main.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <dlfcn.h>
#include <firebird/Interface.h>
#include <netinet/in.h>
#include <thread>

Q_DECLARE_METATYPE(KeyVariant)

namespace {

const QString kMac = QStringLiteral("00112233AB01");
const QString kDone = QStringLiteral("Выполнено");

// The program's folder with settings.ini naming its database folder, and a database there
// that lists the controller.
using ProgramFolder = DatabaseSite;

std::unique_ptr<TForm1> startProgram(const ProgramFolder &folder, KeyVariant variant, ModalAnswerer &answers)
{
    return StartProgram(folder, variant, answers);
}

// The period typed into its two fields (the Russian form, read whatever the system's own),
// then the load button. False when a field does not read back the date typed into it.
[[nodiscard]] bool pressLoad(TForm1 &f, const QDate &from, const QDate &to, ModalAnswerer &answers)
{
    TypePeriod(f, from, to);
    if (QTest::currentTestFailed())
        return false;
    answers.clear();
    QTest::mouseClick(f.controls().Button5, Qt::LeftButton);
    return true;
}

// Events stored more than once, seen from an attachment of its own.
QString doubled(const FbTestDb &db)
{
    return db.value(QStringLiteral("SELECT COUNT(*) FROM (SELECT dt, dvs, evn, evnh, uid FROM fb_evn "
                                   "GROUP BY dt, dvs, evn, evnh, uid HAVING COUNT(*) > 1)"));
}

// A second attachment whose transaction reserves a table for protected write, as an
// administrator's tool or another program may: others can read it but not write to it
// until the transaction ends.
class TableReservation {
public:
    TableReservation(const QString &clientLibrary, const FbTestDb &db, const char *table)
    {
        const QString database = db.attachName();
        using namespace Firebird;
        void *handle = dlopen(QFile::encodeName(clientLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
        auto getMaster = handle ? reinterpret_cast<IMaster *(*)()>(dlsym(handle, "fb_get_master_interface")) : nullptr;
        if (!getMaster) {
            m_error = QStringLiteral("cannot load %1").arg(clientLibrary);
            return;
        }
        m_master = getMaster();
        m_status = m_master->getStatus();
        ThrowStatusWrapper st(m_status);
        try {
            IUtil *util = m_master->getUtilInterface();
            IXpbBuilder *dpb = util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
            dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
            dpb->insertString(&st, isc_dpb_password, db.password().toUtf8().constData());
            m_provider = m_master->getDispatcher();
            m_attachment = m_provider->attachDatabase(&st, QFile::encodeName(database).constData(),
                                                      dpb->getBufferLength(&st), dpb->getBuffer(&st));
            dpb->dispose();
            IXpbBuilder *tpb = util->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
            tpb->insertTag(&st, isc_tpb_write);
            tpb->insertTag(&st, isc_tpb_nowait);
            tpb->insertTag(&st, isc_tpb_read_committed);
            tpb->insertTag(&st, isc_tpb_rec_version);
            tpb->insertString(&st, isc_tpb_lock_write, table);
            tpb->insertTag(&st, isc_tpb_protected);
            m_transaction = m_attachment->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
            tpb->dispose();
        } catch (const FbException &e) {
            char text[1024];
            m_master->getUtilInterface()->formatStatus(text, sizeof text - 1, e.getStatus());
            text[sizeof text - 1] = 0;
            m_error = QString::fromLocal8Bit(text);
        }
    }
    ~TableReservation()
    {
        release();
        if (m_attachment) {
            Firebird::CheckStatusWrapper st(m_status);
            m_attachment->detach(&st);
        }
        if (m_provider)
            m_provider->release();
        if (m_status)
            m_status->dispose();
    }
    bool isHeld() const { return m_transaction != nullptr; }
    QString errorText() const { return m_error; }
    void release()
    {
        if (!m_transaction)
            return;
        Firebird::CheckStatusWrapper st(m_status);
        m_transaction->commit(&st);
        m_transaction = nullptr;
    }

private:
    Firebird::IMaster *m_master = nullptr;
    Firebird::IStatus *m_status = nullptr;
    Firebird::IProvider *m_provider = nullptr;
    Firebird::IAttachment *m_attachment = nullptr;
    Firebird::ITransaction *m_transaction = nullptr;
    QString m_error;
};

// Ends the test program with a message when the scope has not ended within `seconds`: a test
// of a wait that must end fails instead of hanging.
class HangGuard {
public:
    HangGuard(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "FAIL: %s (over %d s)\n", what, seconds);
                  std::_Exit(3);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

class TestFaultsDbload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { AddFbEngineRows(); }
    void init()
    {
        const QString reason = FbEngineSkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void lostMidRunThenStartedAgain_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::newRow("8-byte keys") << KeyVariant::EightByte;
        QTest::newRow("6-byte keys") << KeyVariant::SixByte;
    }

    void lostMidRunThenStartedAgain()
    {
        QFETCH(KeyVariant, variant);
        ProgramFolder folder(FbEngineOptions());
        QVERIFY2(folder.db.isValid(), qPrintable(folder.db.errorString()));
        const int n = 20000;
        const QDateTime first(QDate(2015, 6, 10), QTime(0, 0));
        const QStringList lines = EventLines(n, first);
        int storedBefore = 0;
        {
            ModalAnswerer answers;
            std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
            QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
            QCOMPARE(form->controls().edit1->currentText(), kMac);
            DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());

            // An administrator ends the program's attachment once some events are stored. The
            // kill lands between two events and the run goes on once the engine has let the
            // attachment go: a kill during an engine call races inside the engine itself.
            QString victim;
            {
                FbStatement me(*form->pFIBDatabase12, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
                QVERIFY(me.firstRow());
                victim = me.text(0);
            }
            form->pFIBDatabase12->commit();
            FbDatabase admin;
            admin.connect(FbTestDb::clientLibrary(), folder.db.attachName(), folder.db.user(), folder.db.password());
            bool killed = false;
            bool gone = false;
            QString killerError;
            const QMetaObject::Connection hook = connect(form->controls().ProgressBar3, &QProgressBar::valueChanged, [&](int value) {
                if (killed || value < 500)
                    return;
                killed = true;
                gone = EndAttachmentAndWait(admin, victim.toLongLong(), &killerError);
            });
            QVERIFY(pressLoad(*form, first.date(), first.date().addDays(1), answers));
            disconnect(hook);
            admin.disconnect();
            QVERIFY2(killerError.isEmpty(), qPrintable(killerError));
            QVERIFY2(killed, "the run ended before the attachment was killed");
            QVERIFY2(gone, "the engine still lists the killed attachment after 10 s");

            QCOMPARE(answers.boxes.size(), 1);
            QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
            QVERIFY(!answers.boxes.first().text.isEmpty());
            QVERIFY(answers.boxes.first().text != kDone);
            storedBefore = form->controls().Label11->text().toInt();
            QVERIFY2(storedBefore >= 500 && storedBefore < n, qPrintable(form->controls().Label11->text()));
            // The operator closes the program; the dead attachment goes with it quietly.
            QVERIFY(CloseWindow(*form));
        }
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(storedBefore));

        // Started again, the same list of the same controller.
        ModalAnswerer answers;
        std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
        QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        QVERIFY(!form->startupStopped());
        QCOMPARE(form->controls().edit1->currentText(), kMac);
        DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());
        QVERIFY(pressLoad(*form, first.date(), first.date().addDays(1), answers));

        QCOMPARE(answers.texts(), QStringList{kDone});
        QCOMPARE(form->controls().Label12->text(), QString::number(storedBefore));
        QCOMPARE(form->controls().Label11->text(), QString::number(n - storedBefore));
        QCOMPARE(form->controls().ProgressBar3->value(), n);
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(doubled(folder.db), QStringLiteral("0"));
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(DISTINCT dt) FROM fb_evn")), QString::number(n));
    }

    void endedDuringAnEngineCall_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::newRow("8-byte keys") << KeyVariant::EightByte;
        QTest::newRow("6-byte keys") << KeyVariant::SixByte;
    }

    // An administrator ends the program's attachment on the server at any moment of a run,
    // most often in the middle of an engine call. The operator gets the error box soon, never a wait
    // without end; what was committed stays, and the program started again counts it as
    // duplicates and stores the rest.
    void endedDuringAnEngineCall()
    {
        QFETCH(KeyVariant, variant);
        // Embedded, only another attachment of the same program could end it, which the
        // program never does; and the embedded engine itself is not safe against that in the
        // middle of a call (seen: a crash inside the engine). The server ends attachments for
        // workstations elsewhere, and that is what this checks.
        if (!FbEngineOptions().onServer)
            QSKIP("an attachment is ended from elsewhere only through the server");
        ProgramFolder folder(FbEngineOptions());
        QVERIFY2(folder.db.isValid(), qPrintable(folder.db.errorString()));
        const int n = 20000;
        const QDateTime first(QDate(2015, 6, 10), QTime(0, 0));
        const QStringList lines = EventLines(n, first);
        // A wait without end would hold the test until ctest kills it: end it with a message.
        HangGuard guard(120, "the program waited without end on its ended attachment");
        {
            ModalAnswerer answers;
            std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
            QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
            DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());
            QString victim;
            {
                FbStatement me(*form->pFIBDatabase12, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
                QVERIFY(me.firstRow());
                victim = me.text(0);
            }
            form->pFIBDatabase12->commit();

            std::atomic<bool> stop{false};
            std::atomic<bool> killed{false};
            QString killerError;
            std::thread killer([&] {
                try {
                    FbDatabase admin;
                    admin.connect(FbTestDb::clientLibrary(), folder.db.attachName(), folder.db.user(),
                                  folder.db.password());
                    FbStatement count(admin, QStringLiteral("SELECT COUNT(*) FROM fb_evn"));
                    while (!stop) {
                        count.firstRow();
                        admin.commit();
                        if (count.text(0).toInt() >= 500)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    if (stop)
                        return;
                    FbStatement kill(admin, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id"));
                    kill.setInt64(QStringLiteral("id"), victim.toLongLong());
                    kill.execute();
                    admin.commit();
                    killed = true;
                } catch (const std::exception &e) {
                    killerError = QString::fromLocal8Bit(e.what());
                }
            });
            QElapsedTimer took;
            took.start();
            QVERIFY(pressLoad(*form, first.date(), first.date().addDays(1), answers));
            const qint64 tookMs = took.elapsed();
            stop = true;
            killer.join();
            QVERIFY2(killerError.isEmpty(), qPrintable(killerError));
            QVERIFY2(killed, "the run ended before the attachment was ended");
            QVERIFY2(answers.boxes.size() == 1, qPrintable(answers.texts().join(QLatin1String(" | "))));
            QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
            QVERIFY(answers.boxes.first().text != kDone);
            const int loaded = form->controls().Label11->text().toInt();
            QVERIFY2(loaded >= 500 && loaded < n, qPrintable(form->controls().Label11->text()));
            QCOMPARE(form->controls().ProgressBar3->value(), loaded);
            QVERIFY(form->controls().Button2->isEnabled() && form->controls().Button5->isEnabled() && form->controls().Button6->isEnabled());
            qInfo("run with the attachment ended after %d events: %lld ms to the box «%s»", loaded, tookMs,
                  qPrintable(answers.boxes.first().text));
            // The operator closes the program; the dead attachment goes with it quietly.
            QVERIFY(CloseWindow(*form));
        }
        // A commit that the engine carried out as the attachment ended may not have been
        // confirmed to the program: the rerun counts whatever is stored.
        const int stored = folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")).toInt();
        QVERIFY2(stored >= 500 && stored < n, qPrintable(QString::number(stored)));

        ModalAnswerer answers;
        std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
        QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        QVERIFY(!form->startupStopped());
        DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());
        QVERIFY(pressLoad(*form, first.date(), first.date().addDays(1), answers));
        QCOMPARE(answers.texts(), QStringList{kDone});
        QCOMPARE(form->controls().Label12->text(), QString::number(stored));
        QCOMPARE(form->controls().Label11->text(), QString::number(n - stored));
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(doubled(folder.db), QStringLiteral("0"));
        QVERIFY(CloseWindow(*form));
    }

    void tableReservedByAnotherTransaction_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::addColumn<int>("storedFirst"); // events of the list stored by an earlier run
        QTest::newRow("nothing stored yet, 8-byte keys") << KeyVariant::EightByte << 0;
        QTest::newRow("nothing stored yet, 6-byte keys") << KeyVariant::SixByte << 0;
        QTest::newRow("half stored by an earlier run, 8-byte keys") << KeyVariant::EightByte << 5;
        QTest::newRow("half stored by an earlier run, 6-byte keys") << KeyVariant::SixByte << 5;
    }

    void tableReservedByAnotherTransaction()
    {
        QFETCH(KeyVariant, variant);
        QFETCH(int, storedFirst);
        ProgramFolder folder(FbEngineOptions());
        QVERIFY2(folder.db.isValid(), qPrintable(folder.db.errorString()));
        ModalAnswerer answers;
        std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
        QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));

        // Ten events on ten days; an earlier run stored the first days' events.
        const int n = 10;
        QStringList lines;
        const QDate day1(2015, 6, 1);
        for (int i = 0; i < n; ++i)
            lines << EventLine(QDateTime(day1.addDays(i), QTime(8, 30)), 0x000100 + i);
        DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());
        if (storedFirst > 0) {
            QVERIFY(pressLoad(*form, day1, day1.addDays(storedFirst - 1), answers));
            QCOMPARE(answers.texts(), QStringList{kDone});
            QCOMPARE(form->controls().Label11->text(), QString::number(storedFirst));
        }

        {
            TableReservation reservation(FbTestDb::clientLibrary(), folder.db, "FB_EVN");
            QVERIFY2(reservation.isHeld(), qPrintable(reservation.errorText()));

            QVERIFY(pressLoad(*form, day1, day1.addDays(n - 1), answers));
            // The database's own words end the run at the first new event: the program does
            // not wait for the other transaction and does not hang.
            QCOMPARE(answers.boxes.size(), 1);
            QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(answers.boxes.first().caption, ApplicationTitle());
            QVERIFY2(answers.boxes.first().text.contains(QLatin1String("lock conflict")),
                     qPrintable(answers.boxes.first().text));
            QCOMPARE(form->controls().Label11->text(), QStringLiteral("0"));
            QCOMPARE(form->controls().Label12->text(), QString::number(storedFirst));
            QCOMPARE(form->controls().ProgressBar3->value(), storedFirst);
            QVERIFY(form->controls().Button2->isEnabled() && form->controls().Button5->isEnabled() && form->controls().Button6->isEnabled());
            // Reading is still allowed: what was stored before is all there is.
            QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(storedFirst));
            reservation.release();
        }

        // The reservation is gone: the same list loads in full, nothing twice.
        QVERIFY(pressLoad(*form, day1, day1.addDays(n - 1), answers));
        QCOMPARE(answers.texts(), QStringList{kDone});
        QCOMPARE(form->controls().Label12->text(), QString::number(storedFirst));
        QCOMPARE(form->controls().Label11->text(), QString::number(n - storedFirst));
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(doubled(folder.db), QStringLiteral("0"));

        // And the program leaves its data on disk when it ends.
        QVERIFY(CloseWindow(*form));
        form.reset();
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
    }

    void serverStoppedMidRunThenStartedAgain_data()
    {
        QTest::addColumn<KeyVariant>("variant");
        QTest::newRow("8-byte keys") << KeyVariant::EightByte;
        QTest::newRow("6-byte keys") << KeyVariant::SixByte;
    }

    // The site's server goes down under a run (a restart by its administrator) and comes
    // back; the operator starts the program again and loads the same list.
    void serverStoppedMidRunThenStartedAgain()
    {
        QFETCH(KeyVariant, variant);
        if (!FbEngineOptions().onServer)
            QSKIP("only a server can be stopped under a run");
        const QString reason = FbTestDb::serverRestartUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        ProgramFolder folder(FbEngineOptions());
        QVERIFY2(folder.db.isValid(), qPrintable(folder.db.errorString()));
        const int n = 20000;
        const QDateTime first(QDate(2015, 6, 10), QTime(0, 0));
        const QStringList lines = EventLines(n, first);

        // A wait without end would hold the test until ctest kills it: end it with a message.
        HangGuard guard(180, "the program waited without end on its stopped server");
        std::atomic<bool> serverDown{false};
        auto serverBack = qScopeGuard([&] {
            if (serverDown)
                FbTestDb::startServer();
        });
        int loadedBefore = 0;
        {
            ModalAnswerer answers;
            std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
            QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
            DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());

            std::atomic<bool> stop{false};
            QString stopperError;
            std::thread stopper([&] {
                try {
                    {
                        FbDatabase watch;
                        watch.connect(FbTestDb::clientLibrary(), folder.db.attachName(), folder.db.user(),
                                      folder.db.password());
                        FbStatement count(watch, QStringLiteral("SELECT COUNT(*) FROM fb_evn"));
                        while (!stop) {
                            count.firstRow();
                            watch.commit();
                            if (count.text(0).toInt() >= 500)
                                break;
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        }
                        if (stop)
                            return;
                    }
                    QString log;
                    if (!FbTestDb::stopServer(&log))
                        stopperError = QStringLiteral("cannot stop the server: ") + log;
                    else
                        serverDown = true;
                } catch (const std::exception &e) {
                    stopperError = QString::fromLocal8Bit(e.what());
                }
            });
            QElapsedTimer took;
            took.start();
            QVERIFY(pressLoad(*form, first.date(), first.date().addDays(1), answers));
            const qint64 tookMs = took.elapsed();
            stop = true;
            stopper.join();
            QVERIFY2(stopperError.isEmpty(), qPrintable(stopperError));
            QVERIFY2(serverDown, "the run ended before the server was stopped");
            qInfo("run with the server stopped: %lld ms from the press to the box «%s»", tookMs,
                  qPrintable(answers.texts().join(QLatin1String(" | "))));

            // The error box at the line the server went away, and nothing after it.
            QVERIFY2(answers.boxes.size() == 1, qPrintable(answers.texts().join(QLatin1String(" | "))));
            QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
            QVERIFY(answers.boxes.first().text != kDone);
            loadedBefore = form->controls().Label11->text().toInt();
            QVERIFY2(loadedBefore >= 500 && loadedBefore < n, qPrintable(form->controls().Label11->text()));
            QCOMPARE(form->controls().ProgressBar3->value(), loadedBefore);
            QVERIFY(form->controls().Button2->isEnabled() && form->controls().Button5->isEnabled() && form->controls().Button6->isEnabled());
            QVERIFY(CloseWindow(*form));
        }

        QString log;
        QVERIFY2(FbTestDb::startServer(&log), qPrintable(log));
        serverDown = false;
        // A commit that reached the server as it stopped may not have been confirmed to the program.
        const int stored = folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")).toInt();
        QVERIFY2(stored == loadedBefore || stored == loadedBefore + 1, qPrintable(QString::number(stored)));

        ModalAnswerer answers;
        std::unique_ptr<TForm1> form = startProgram(folder, variant, answers);
        QVERIFY2(answers.texts().isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        QVERIFY(!form->startupStopped());
        DOWNLOAD_EVENT_LIST(*form, lines, form->controls().edit1->currentText());
        QVERIFY(pressLoad(*form, first.date(), first.date().addDays(1), answers));
        QCOMPARE(answers.texts(), QStringList{kDone});
        QCOMPARE(form->controls().Label12->text(), QString::number(stored));
        QCOMPARE(form->controls().Label11->text(), QString::number(n - stored));
        QCOMPARE(folder.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QCOMPARE(doubled(folder.db), QStringLiteral("0"));
        QVERIFY(CloseWindow(*form));
    }
};

MOVREL_PRIVATE_LOOPBACK_UNLESS_SERVER_MAIN(TestFaultsDbload)
#include "tst_faults_dbload.moc"
