// What the window tells the operator while it works: the status line under the progress
// bars during a download (the simulator on loopback) and a loading run (a real database),
// empty before and after; the window stays live during a loading run without letting
// anything start; and the engine's or the system's own words under a failure's details.
#include "base/program_names.h"
#include "app/date_field.h"
#include "db/database.h"
#include "app/tform1.h"
#include "link/hex.h"
#include "support/event_lines.h"
#include "support/controller_sim_process.h"
#include "support/fb_test_db.h"
#include "support/private_loopback_main.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"
#include "support/stderr_capture.h"
#include "support/time_zone_scope.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>
#include <ctime>

namespace {

const QString kMac = QStringLiteral("00112233AB01");
const QString kDone = QStringLiteral("Выполнено");
constexpr int kPages = 6144;

// Notes every new text of the status line, polled on each turn of the event loop that the
// window lets run.
struct StatusRecorder {
    explicit StatusRecorder(TForm1 &form) : f(form)
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const QString s = f.statusText();
            if (seen.isEmpty() || seen.last() != s) {
                seen << s;
                at << clock.elapsed();
            }
        });
        clock.start();
        timer.start();
    }
    TForm1 &f;
    QTimer timer;
    QStringList seen;
    QElapsedTimer clock;
    QList<qint64> at; // ms from the start when each text was first seen
};

// The program started in a site of its own whose settings.ini names a fresh database, and
// `n` events of June 2015 as a download from that controller leaves them.
struct LoadFixture {
    explicit LoadFixture(int n, FbTestDb::Options options = {})
        : site(options)
    {
        if (!db.isValid())
            return;
        form = StartProgram(site, KeyVariant::EightByte, answers);
        // A database without tables lists no controller: start-up says so, and the window
        // opens attached to it.
        startupBoxes = answers.texts();
        answers.clear();
        TForm1 &f = *form;
        const QDateTime first(QDate(2015, 6, 1), QTime(8, 0));
        QStringList lines;
        for (int i = 0; i < n; ++i)
            lines << EventLine(first.addSecs(i), quint32(i % 500));
        // The session sets the period to the list's own.
        if (!DownloadEventList(f, lines, kMac, &error))
            return;
        ready = true;
        QTest::qWait(20); // a busy port 7714 is reported by a box of its own
        answers.clear();
    }
    DatabaseSite site;
    FbTestDb &db = site.db;
    ModalAnswerer answers;
    std::unique_ptr<TForm1> form;
    QStringList startupBoxes;
    bool ready = false;
    QString error;
};

QString accessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

class TestWindowStatus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    void statusLinePlaced()
    {
        FormFixture fx;
        TForm1 &f = *fx.form;
        QCOMPARE(f.controls().LabelStatus, f.findChild<QLabel *>(QStringLiteral("LabelStatus")));
        QCOMPARE(f.statusText(), QString());
        QCOMPARE(accessibleName(f.controls().LabelStatus), QStringLiteral("Состояние"));
        // Under every progress bar and the counters, inside the fixed window.
        const QRect r = f.controls().LabelStatus->geometry();
        for (QWidget *above : {static_cast<QWidget *>(f.controls().ProgressBar3), static_cast<QWidget *>(f.controls().Label10),
                               static_cast<QWidget *>(f.controls().Label11)})
            QVERIFY2(r.top() > above->geometry().bottom(), qPrintable(above->objectName()));
        QVERIFY(QRect(QPoint(0, 0), f.size()).contains(r));
    }

    // Pages are announced in order, far fewer than the pages (a screen reader reads every change)
    // and the last one always; a resend says so, and once the session is over the line says
    // how many records the memory held.
    void statusDuringDownload()
    {
        QTemporaryDir dir;
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("demo"), 3);
        QCOMPARE(image.size(), kPages * 512);
        const QString imagePath = dir.filePath(QStringLiteral("memory.bin"));
        {
            QFile file(imagePath);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        }
        ControllerSimProcess sim;
        // The last page is answered 50 ms late, so that its own text is there to be seen.
        QVERIFY2(sim.start({QStringLiteral("--image"), imagePath, QStringLiteral("--drop-first"), QStringLiteral("1"),
                            QStringLiteral("--drop-pages"), QStringLiteral("0,200"), QStringLiteral("--delay-ms"),
                            QStringLiteral("50"), QStringLiteral("--delay-pages"), QStringLiteral("0x2FFE")}),
                 qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(300);
        UseIpMode(f, kMac);
        ModalAnswerer answers;
        QTest::qWait(20);
        answers.clear();
        StatusRecorder status(f);
        QList<int> progress;
        QList<qint64> progressAt;
        connect(f.controls().ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
            progress << v;
            progressAt << status.clock.elapsed();
        });

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answers.texts(), QStringList());
        // The progress bar moves forward at its pace, a page's address each time, and shows
        // the last page at once: 12286, the address of page 6144.
        QVERIFY2(progress.size() >= 6, qPrintable(QString::number(progress.size())));
        QCOMPARE(progress.last(), 12286);
        QCOMPARE(f.controls().ProgressBar1->value(), 12286);
        for (qsizetype i = 1; i < progress.size(); ++i) {
            QVERIFY2(progress[i] > progress[i - 1] && progress[i] % 2 == 0,
                     qPrintable(QStringLiteral("%1 after %2").arg(progress[i]).arg(progress[i - 1])));
            if (i + 1 < progress.size())
                QVERIFY2(progressAt[i] - progressAt[i - 1] >= PacedProgress::kIntervalMs - 1,
                         qPrintable(QStringLiteral("%1 ms between %2 and %3")
                                        .arg(progressAt[i] - progressAt[i - 1])
                                        .arg(progress[i - 1])
                                        .arg(progress[i])));
        }
        // The records checked for the event list: the bar ends full.
        QCOMPARE(f.controls().ProgressBar2->value(), f.controls().ProgressBar2->maximum());
        QCOMPARE(f.controls().Label7->text().toInt() > 0, true);
        // Once the session is over the line tells how full the memory was.
        QCOMPARE(f.statusText(), QStringLiteral("записей в памяти: %1 из 196608").arg(f.Memo3().size()));
        const QStringList seen = status.seen;
        QVERIFY2(seen.size() >= 6, qPrintable(seen.join(QLatin1String(" | "))));
        // The last page is shown at once, whenever the one before it came.
        QCOMPARE(seen.last(), QStringLiteral("страница 6144 из 6144"));
        // Seen by polling on the turns of the event loop: a busy machine may see one text late
        // and the next on time, so the gap between two is not asserted here (the interval is,
        // where each change is told: tst_progress_accessibility), only that the texts are far
        // fewer than the pages.
        QVERIFY2(seen.size() <= status.clock.elapsed() / f.kStatusIntervalMs + 3,
                 qPrintable(QStringLiteral("%1 texts in %2 ms").arg(seen.size()).arg(status.clock.elapsed())));
        qInfo("%lld texts in %lld ms", qlonglong(seen.size()), status.at.last());
        // Page address 0 is page 1 and 200 is page 101: both needed a second request.
        const QString page1 = QStringLiteral("страница 1 из 6144");
        const QString page101 = QStringLiteral("страница 101 из 6144");
        const QString resend = QStringLiteral("повтор запроса");
        QVERIFY2(seen.indexOf(page1) >= 0 && seen.value(seen.indexOf(page1) + 1) == resend,
                 qPrintable(seen.mid(0, 5).join(QLatin1String(" | "))));
        QVERIFY2(seen.indexOf(page101) >= 0 && seen.value(seen.indexOf(page101) + 1) == resend,
                 qPrintable(seen.mid(seen.indexOf(page101), 3).join(QLatin1String(" | "))));
        QCOMPARE(seen.count(resend), 2);
        // Pages are announced in order, and nothing else is said during the session.
        const QRegularExpression pageText(QStringLiteral("^страница (\\d+) из 6144$"));
        int last = 0;
        for (const QString &s : seen) {
            if (s.isEmpty() || s == resend)
                continue;
            const QRegularExpressionMatch m = pageText.match(s);
            QVERIFY2(m.hasMatch(), qPrintable(s));
            const int page = m.captured(1).toInt();
            QVERIFY2(page > last && page <= kPages, qPrintable(s));
            last = page;
        }
        QVERIFY(last > kPages - 100);
    }

    // A controller that never answers: the line says what was awaited, and is empty by the
    // time the operator is told.
    void statusAfterSilentController()
    {
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(100);
        UseIpMode(f, kMac);
        ModalAnswerer answers;
        QTest::qWait(20);
        answers.clear();
        QStringList atBox; // the status line while the box is shown
        answers.otherModal = nullptr;
        answers.onBox = [&](QMessageBox *) { atBox << f.statusText(); };
        StatusRecorder status(f);

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Контроллер не отвечает")});
        QCOMPARE(atBox, QStringList{QString()});
        QCOMPARE(f.statusText(), QString());
        QCOMPARE(status.seen.mid(0, 3),
                 (QStringList{QStringLiteral("страница 1 из 6144"), QStringLiteral("повтор запроса"), QString()}));
    }

    void loadLiveWindow_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::newRow("Europe/Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("America/Santiago") << QByteArray("America/Santiago");
    }
    // During a long load: the line counts the lines handled, timers fire and the window
    // paints; a close asked for and clicks on the buttons start nothing before the run ends;
    // afterwards the line is empty and the window closes.
    void loadLiveWindow()
    {
        QFETCH(QByteArray, tz);
        TimeZoneScope zone(tz);
        constexpr int n = 6000;
        LoadFixture lf(n);
        QVERIFY2(lf.db.isValid(), qPrintable(lf.db.errorString()));
        QVERIFY2(lf.ready, qPrintable(lf.error));
        QCOMPARE(lf.startupBoxes, QStringList());
        TForm1 &f = *lf.form;
        // The download left the window shown, in IpMode towards 127.0.0.1.
        QVERIFY(f.controls().RadioButton2->isChecked());
        QCOMPARE(f.controls().Edit4->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(ShowWindow(f));
        // A test signal that got through would reach this socket.
        QUdpSocket controller;
        QVERIFY(controller.bind(QHostAddress::LocalHost, 7715));

        struct Tick {
            QString status;
            bool visible;
        };
        QList<Tick> ticks;
        int statusPaints = 0;
        bool closeAsked = false;
        QTimer probe;
        probe.setInterval(5);
        connect(&probe, &QTimer::timeout, &probe, [&] {
            if (!f.loadRunning())
                return;
            ticks.append({f.statusText(), f.isVisible()});
            if (!closeAsked && ticks.size() >= 2) {
                closeAsked = true;
                f.close();          // as the window manager's close button does
                // Clicks on the buttons the operator sees (a click that reached Button4 would
                // start a test signal); whether they take it is the window's to decide.
                for (QWidget *button : {static_cast<QWidget *>(f.controls().Button4),
                                        static_cast<QWidget *>(f.controls().Button5),
                                        static_cast<QWidget *>(f.controls().Button2)}) {
                    const QString why = WhyNotClickable(button);
                    QVERIFY2(why.isEmpty() || why.endsWith(QLatin1String(" is not enabled")), qPrintable(why));
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        });
        struct PaintCounter : QObject {
            int &count;
            TForm1 &form;
            PaintCounter(int &c, TForm1 &f) : count(c), form(f) {}
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint && form.loadRunning())
                    ++count;
                return false;
            }
        } painter(statusPaints, f);
        f.controls().LabelStatus->installEventFilter(&painter);
        probe.start();

        CLICK_ON(f.controls().Button5);

        QCOMPARE(lf.answers.texts(), QStringList{kDone});
        QCOMPARE(f.controls().Label11->text(), QString::number(n));
        QVERIFY2(ticks.size() >= 3, qPrintable(QString::number(ticks.size())));
        // The line is painted through the event loop only (the counters are painted directly).
        QVERIFY2(statusPaints >= 2, qPrintable(QString::number(statusPaints)));
        const QRegularExpression loading(QStringLiteral("^загрузка: (\\d+) из %1$").arg(n));
        int last = -1;
        for (const Tick &t : ticks) {
            QVERIFY(t.visible); // the close waited for the run
            if (t.status.isEmpty())
                continue; // the first tick may come before the first count
            const QRegularExpressionMatch m = loading.match(t.status);
            QVERIFY2(m.hasMatch(), qPrintable(t.status));
            QVERIFY(m.captured(1).toInt() >= last && m.captured(1).toInt() <= n);
            last = m.captured(1).toInt();
        }
        QVERIFY(last > 0);
        QCOMPARE(f.statusText(), QString());
        QVERIFY(!f.loadRunning());
        // One run, no second one, no test signal; then the close asked for during the run.
        QCOMPARE(lf.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(n));
        QTRY_VERIFY(!f.isVisible());
        QCOMPARE(lf.answers.texts(), QStringList{kDone});
        QVERIFY(!controller.hasPendingDatagrams());
    }

    // An error from the database: the box's text is the engine's as before, its details and
    // stderr carry the engine's words with its codes; the line is empty afterwards.
    void databaseErrorDetails()
    {
        FbTestDb::Options noTables;
        noTables.withSchema = false;
        LoadFixture lf(3, noTables);
        QVERIFY2(lf.db.isValid(), qPrintable(lf.db.errorString()));
        QVERIFY2(lf.ready, qPrintable(lf.error));
        QVERIFY2(lf.startupBoxes.size() == 1 && lf.startupBoxes.first().contains(QStringLiteral("Table unknown")),
                 qPrintable(lf.startupBoxes.join(QLatin1String(" | "))));
        TForm1 &f = *lf.form;
        StderrCapture err;
        QVERIFY(err.isValid());

        CLICK_ON(f.controls().Button5);

        const QByteArray printed = err.take();
        QCOMPARE(lf.answers.boxes.size(), 1);
        const SeenBox &box = lf.answers.boxes.first();
        QCOMPARE(box.caption, ApplicationTitle());
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(QStringLiteral("Table unknown")), qPrintable(box.text));
        QVERIFY2(box.detail.startsWith(QStringLiteral("Firebird: ")), qPrintable(box.detail));
        QVERIFY2(box.detail.contains(QStringLiteral("Table unknown")), qPrintable(box.detail));
        QVERIFY2(box.detail.contains(QStringLiteral("335544569")), qPrintable(box.detail)); // isc_dsql_error
        QVERIFY2(QString::fromUtf8(printed).contains(box.detail), printed.constData());
        QCOMPARE(f.statusText(), QString());
        QVERIFY(f.controls().Button5->isEnabled());
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestWindowStatus)
#include "tst_window_status.moc"
