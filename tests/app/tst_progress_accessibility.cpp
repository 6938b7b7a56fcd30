// What the progress bars tell assistive technology during a download against the simulator
// on loopback: value notices at most every 100 ms per bar, and the last value, while the bar
// itself moves at its own pace, up to the last page. Every accessibility notice of the program is recorded by an
// update handler installed before the first window, the way a platform bridge receives them.
//
// Widgets send notices only while the platform's accessibility is active, which takes a
// display and an accessibility bus: the test starts itself again under xvfb-run and
// dbus-run-session, brings at-spi2-core's accessibility bus up with dbus-send and runs on the
// xcb platform with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. Without those programs it skips,
// saying why.
#include "app/tform1.h"
#include "app/tform1_accessibility.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <unistd.h>
#include <vector>

namespace {

struct Notice {
    const QObject *object;
    qint64 at; // ms on the recorder's clock
    int value;
};

QElapsedTimer recorderClock;
QList<Notice> notices;
QList<QPair<const QObject *, QAccessible::Event>> otherNotices;
// Name changes: when, and the name a client reads then.
struct NameNotice {
    const QObject *object;
    qint64 at;
    QString name;
};
QList<NameNotice> nameNotices;

void recordNotice(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::NameChanged) {
        QAccessibleInterface *iface = event->accessibleInterface();
        nameNotices.append({event->object(), recorderClock.elapsed(), iface ? iface->text(QAccessible::Name) : QString()});
    }
    if (event->type() != QAccessible::ValueChanged)
        otherNotices.append({event->object(), event->type()});
    else
        notices.append({event->object(), recorderClock.elapsed(),
                        static_cast<QAccessibleValueChangeEvent *>(event)->value().toInt()});
}

QList<Notice> noticesOf(const QObject *bar)
{
    QList<Notice> of;
    for (const Notice &n : notices)
        if (n.object == bar)
            of << n;
    return of;
}

} // namespace

class TestProgressAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        recorderClock.start();
        QAccessible::installUpdateHandler(recordNotice);
    }

    void init()
    {
        if (qEnvironmentVariableIsEmpty("MOVREL_ACCESSIBILITY_BUS"))
            QSKIP("no display with an accessibility bus: xvfb-run or dbus-run-session is missing");
        // The bridge connects to the accessibility bus after the application has started.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    }

    void session()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--generate"), QStringLiteral("full:3000")}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        ModalAnswerer answerer;
        int moves = 0;
        connect(f.controls().ProgressBar1, &QProgressBar::valueChanged, this, [&] { ++moves; });
        notices.clear();
        otherNotices.clear();
        nameNotices.clear();

        QElapsedTimer session;
        session.start();
        QTest::mouseClick(f.controls().Button2, Qt::LeftButton);
        const qint64 took = session.elapsed();
        // A notice held back at the end goes out when its interval is over.
        QTest::qWait(3 * kAccessibleValueIntervalMs);

        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(f.controls().ProgressBar1->value(), 12286);
        // The bar itself moves at its own pace, and shows the last page at once.
        QVERIFY2(moves >= 2 && moves <= took / PacedProgress::kIntervalMs + 3, qPrintable(QString::number(moves)));
        const int lines = int(f.Memo3().size());
        QCOMPARE(lines, 3000);
        for (QProgressBar *bar : {f.controls().ProgressBar1, f.controls().ProgressBar2}) {
            const QList<Notice> of = noticesOf(bar);
            qInfo("%s: %lld notices in a session of %lld ms", qPrintable(bar->objectName()), qlonglong(of.size()), took);
            QVERIFY2(!of.isEmpty(), qPrintable(bar->objectName()));
            QCOMPARE(of.last().value, bar->maximum());
            for (qsizetype i = 1; i < of.size(); ++i)
                QVERIFY2(of[i].at - of[i - 1].at >= kAccessibleValueIntervalMs - 1,
                         qPrintable(QStringLiteral("%1: %2 ms between notices %3 and %4")
                                        .arg(bar->objectName())
                                        .arg(of[i].at - of[i - 1].at)
                                        .arg(i - 1)
                                        .arg(i)));
            QVERIFY(of.size() <= took / kAccessibleValueIntervalMs + 3);
        }
        // Other notices are passed on as they come: Button2 disabled and enabled again.
        QCOMPARE(otherNotices.count({f.controls().Button2, QAccessible::StateChanged}), 2);

        // The status line is read by its name, which follows its text: the pages at its pace
        // (the last one at once), then how full the memory was, as the line shows it.
        QList<NameNotice> status;
        for (const NameNotice &n : nameNotices)
            if (n.object == f.controls().LabelStatus)
                status << n;
        QStringList names;
        for (const NameNotice &n : status)
            names << n.name;
        qInfo("LabelStatus: %lld name notices in a session of %lld ms", qlonglong(status.size()), took);
        const QString name = QStringLiteral("Состояние: ");
        QVERIFY2(status.size() >= 3, qPrintable(names.join(QLatin1Char('|'))));
        QCOMPARE(status.first().name, name + QStringLiteral("страница 1 из 6144"));
        QCOMPARE(status.last().name, name + QStringLiteral("записей в памяти: 3000 из 196608"));
        QCOMPARE(f.controls().LabelStatus->text(), QStringLiteral("записей в памяти: 3000 из 196608"));
        qsizetype pages = 0;
        for (qsizetype i = 0; i < status.size(); ++i) {
            if (!status[i].name.startsWith(name + QStringLiteral("страница ")))
                continue;
            ++pages;
            // Only the last page comes sooner than the interval after the one before it.
            if (i > 0 && status[i].name != name + QStringLiteral("страница 6144 из 6144"))
                QVERIFY2(status[i].at - status[i - 1].at >= StatusLine::kIntervalMs - 1,
                         qPrintable(QStringLiteral("%1 ms between «%2» and «%3»")
                                        .arg(status[i].at - status[i - 1].at)
                                        .arg(status[i - 1].name, status[i].name)));
        }
        QVERIFY2(pages >= 2 && pages <= took / StatusLine::kIntervalMs + 3, qPrintable(names.join(QLatin1Char('|'))));
        QVERIFY(names.contains(name + QStringLiteral("страница 6144 из 6144")));
    }

    // A bar that is not throttled, and one whose window has gone: notices pass as they come.
    void otherBarsUntouched()
    {
        QProgressBar other;
        other.setRange(0, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        {
            FormFixture fx; // registers its bars, then ends with them
        }
        notices.clear();
        for (int v = 1; v <= 50; ++v)
            other.setValue(v);
        QCOMPARE(noticesOf(&other).size(), 50);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("MOVREL_ACCESSIBILITY_BUS")) {
        // The loopback first: the buses then listen inside it too (the session bus on an
        // abstract socket, which belongs to the network namespace).
        QString why;
        if (!UsePrivateLoopback(&why))
            qInfo("using the machine's loopback (%s)", qPrintable(why));
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::vector<const char *> args{"xvfb-run",
                                       "-a",
                                       "dbus-run-session",
                                       "--",
                                       "env",
                                       "MOVREL_ACCESSIBILITY_BUS=1",
                                       "QT_QPA_PLATFORM=xcb",
                                       "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                       n > 0 ? self : argv[0]};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp(args[0], const_cast<char *const *>(args.data()));
        // Not there: the tests skip.
    } else {
        // The accessibility bus comes up when someone asks for its address, as a client does;
        // the program's bridge then connects to it.
        QProcess::execute(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                           QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
    }
    QApplication app(argc, argv);
    TestProgressAccessibility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_progress_accessibility.moc"
