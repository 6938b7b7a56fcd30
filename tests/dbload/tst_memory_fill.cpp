// What a read memory tells the operator, in the window and in `--collect`: how many records it
// held, and the events the controller may have overwritten before the site collected them
// (from the site's newest stored event of the controller to the memory's oldest). A real
// embedded database, the simulator's memory, the window driven as the operator drives it and
// the program file run as a timer runs it.
#include "support/collect_site.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"
#include "support/time_zone_scope.h"

#include <QJsonObject>
#include <QPushButton>
#include <QTest>

namespace {

const QString kOther = QStringLiteral("00112233AB09"); // another controller of the site

// Events stored before the session: the controller as fb_evn spells it, and seconds from the
// memory's oldest event (negative: before it).
struct Stored {
    QString dvs;
    qint64 offset;
};
using StoredList = QList<Stored>;

QString Iso(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}
QString Shown(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

void StoreEvents(const FbTestDb &db, const StoredList &stored, const QDateTime &oldest)
{
    for (const Stored &s : stored)
        db.exec(QStringLiteral("INSERT INTO fb_evn (dt,dvs,evn,evnh,uid,idh,usr) VALUES ('%1','%2',1,2,'000000000101',0,0)")
                    .arg(oldest.addSecs(s.offset).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), s.dvs));
}

} // namespace

Q_DECLARE_METATYPE(StoredList)

class TestMemoryFill : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_imagePath;
    QDateTime m_oldest; // the memory's oldest event, wall-clock time carried as UTC

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        const QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("full:%1").arg(kEvents), kSeed, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        m_imagePath = m_dir.filePath(QStringLiteral("memory.bin"));
        WriteAll(m_imagePath, image);
        for (const ImageEvent &e : EventsOf(image))
            if (!m_oldest.isValid() || e.dt < m_oldest)
                m_oldest = e.dt;
        QVERIFY(m_oldest.isValid());
    }

    // Rows shared by the window and the collection: the controller's id in fb_dvs, the events
    // stored before, and the start of the period named (seconds from the memory's oldest;
    // none when nothing is named). Each under two time zones: the period is wall-clock time.
    void memoryTold_data()
    {
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QString>("siteId");
        QTest::addColumn<StoredList>("stored");
        QTest::addColumn<bool>("named");
        QTest::addColumn<qint64>("from");
        const qint64 day = 86400;
        const qint64 gap = 2 * day + 3 * 3600 + 4 * 60 + 5;
        for (const char *zone : {"Europe/Berlin", "America/Santiago"}) {
            const QString tz = QString::fromLatin1(zone);
            const auto row = [zone](const char *name) -> QTestData & { return QTest::addRow("%s, %s", name, zone); };
            row("nothing stored of the controller") << tz << kGood << StoredList{} << false << qint64(0);
            row("stored events overlap the memory")
                << tz << kGood << StoredList{{kGood, -5 * day}, {kGood, 3630}} << false << qint64(0);
            row("the newest stored event at the memory's oldest")
                << tz << kGood << StoredList{{kGood, -5 * day}, {kGood, 0}} << false << qint64(0);
            row("stored events all older than the memory")
                << tz << kGood << StoredList{{kGood, -40 * day}, {kGood, -gap}} << true << -gap;
            row("the site spells the controller in lower case")
                << tz << kGood.toLower() << StoredList{{kGood.toLower(), -3723}} << true << qint64(-3723);
            row("another controller's newer events")
                << tz << kGood << StoredList{{kGood, -3 * day}, {kOther, -day}, {kOther, 60}, {kOther, 10 * day}} << true
                << -3 * day;
        }
    }

    // The window: the status line after the session says how many records the memory held;
    // a box names the period, and only then.
    void memoryTold()
    {
        QFETCH(QString, tz);
        QFETCH(QString, siteId);
        QFETCH(StoredList, stored);
        QFETCH(bool, named);
        QFETCH(qint64, from);
        const TimeZoneScope zone(tz.toLatin1());
        FormFixture f;
        QString why;
        QVERIFY2(StartUp(f, {DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))},
                         {{siteId, QStringLiteral("7F000001")}}, &why),
                 qPrintable(why));
        StoreEvents(*f.db, stored, m_oldest);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        // The operator types the MAC in capitals, whatever the site's spelling.
        UseIpMode(*f.form, kGood);
        QString statusAtBox;
        ModalAnswerer answers;
        answers.onBox = [&](QMessageBox *) { statusAtBox = f.form->statusText(); };
        QTest::mouseClick(f.form->controls().Button2, Qt::LeftButton);
        QCOMPARE(f.form->Memo1().size(), kEvents);
        const QString fill = QStringLiteral("записей в памяти: %1 из 196608").arg(kEvents);
        QCOMPARE(f.form->statusText(), fill);
        if (!named) {
            QVERIFY2(answers.boxes.isEmpty(), qPrintable(answers.texts().join(QStringLiteral(" | "))));
            return;
        }
        QCOMPARE(answers.boxes.size(), 1);
        const QString text = answers.boxes[0].text;
        const QString period = QStringLiteral("с %1 по %2").arg(Shown(m_oldest.addSecs(from)), Shown(m_oldest));
        QVERIFY2(text.contains(siteId) && text.contains(period), qPrintable(text + QStringLiteral("\nexpected: ") + period));
        // The box comes after the session: Button2 is back and the line tells the fill.
        QCOMPARE(statusAtBox, fill);
        QVERIFY(f.form->controls().Button2->isEnabled());
    }

    void collectTells_data() { memoryTold_data(); }
    // `--collect`: records=N and, when events may be lost, overwritten=FROM..TO on the line and
    // in the JSON object; the exit status is the collection's alone.
    void collectTells()
    {
        QFETCH(QString, tz);
        QFETCH(QString, siteId);
        QFETCH(StoredList, stored);
        QFETCH(bool, named);
        QFETCH(qint64, from);
        Site site;
        site.setUp(QStringLiteral("movrel_8b"), {{siteId, QStringLiteral("7F000003")}});
        if (QTest::currentTestFailed())
            return;
        StoreEvents(*site.db, stored, m_oldest);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.3"), QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        const QString period = Iso(m_oldest.addSecs(from)) + QStringLiteral("..") + Iso(m_oldest);

        // JSON first, over a day without events: nothing is loaded, so the text run that
        // follows meets the same fb_evn.
        const Run json = RunProgram(site.program, {QStringLiteral("--collect"), QStringLiteral("--json"),
                                                   QStringLiteral("--from"), QStringLiteral("2020-01-01"),
                                                   QStringLiteral("--to"), QStringLiteral("2020-01-01")}, tz);
        QVERIFY2(json.exitCode == 0, qPrintable(Explain(json)));
        QCOMPARE(OutputLines(json).size(), 1);
        const QJsonObject o = JsonLine(OutputLines(json)[0]);
        QCOMPARE(o.value(QStringLiteral("mac")).toString(), siteId);
        QCOMPARE(o.value(QStringLiteral("records")).toInt(), kEvents);
        QCOMPARE(o.value(QStringLiteral("loaded")).toInt(), 0);
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(), true);
        if (named) {
            const QJsonObject p = o.value(QStringLiteral("overwritten")).toObject();
            QCOMPARE(p.value(QStringLiteral("from")).toString() + QStringLiteral("..") + p.value(QStringLiteral("to")).toString(),
                     period);
        } else {
            QVERIFY2(o.value(QStringLiteral("overwritten")).isNull(), qPrintable(OutputLines(json)[0]));
        }

        const Run text = RunProgram(site.program, {QStringLiteral("--collect")}, tz);
        QVERIFY2(text.exitCode == 0, qPrintable(Explain(text)));
        QCOMPARE(OutputLines(text).size(), 1);
        const QString line = OutputLines(text)[0];
        const QString memory = QStringLiteral(" records=%1 ").arg(kEvents)
                               + (named ? QStringLiteral("overwritten=%1 ").arg(period) : QString()) + QStringLiteral("ok");
        QVERIFY2(line.startsWith(siteId + QStringLiteral(" 127.0.0.3 events=%1 loaded=%1 ").arg(kEvents)), qPrintable(line));
        QVERIFY2(line.endsWith(memory), qPrintable(line + QStringLiteral("\nexpected the end: ") + memory));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestMemoryFill)
#include "tst_memory_fill.moc"
