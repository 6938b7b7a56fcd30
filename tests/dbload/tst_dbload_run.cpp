// The loading run (Button5 of the main window) against a real database, embedded and
// through the Firebird server (every case runs on both), in both key variants: the period,
// duplicates, the key history, the stored columns, and how a run ends when a line fails or
// the database goes away in the middle.
#include "app/date_field.h"
#include "db/database.h"
#include "db/statement.h"
#include "app/tform1.h"
#include "dbload/key_variant.h"
#include "support/event_lines.h"
#include "support/fb_test_db.h"
#include "support/private_loopback_main.h"
#include "support/time_zone_scope.h"
#include "support/form_fixture.h"
#include "link/hex.h"
#include "support/controller_sim_process.h"
#include "support/modal_answerer.h"
#include "support/netns.h"

#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <QElapsedTimer>
#include <QThread>
#include <ctime>

Q_DECLARE_METATYPE(KeyVariant)

// The run ended with "Выполнено" and no other box; otherwise say what was shown.
#define EXPECT_DONE(answers)                                                                       \
    QVERIFY2((answers).texts() == QStringList{kDone}, qPrintable((answers).texts().join(QLatin1String(" | "))))

namespace {

const QString kMac = QStringLiteral("00112233AB01");
const QString kDone = QStringLiteral("Выполнено");
const QString kDtText = QStringLiteral("SUBSTRING(CAST(dt AS VARCHAR(24)) FROM 1 FOR 19)");

QDateTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// "2015-06-10 12:00:00" as the database writes a timestamp read as text.
QString sqlTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Notes every change of the three run buttons and whether a message box was up then.
class EnabledRecorder : public QObject {
public:
    struct Change {
        QString button;
        bool enabled;
        bool boxShown;
    };
    explicit EnabledRecorder(const QList<QPushButton *> &buttons)
    {
        for (QPushButton *b : buttons)
            b->installEventFilter(this);
    }
    QList<Change> changes;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            auto *b = static_cast<QPushButton *>(watched);
            changes.append({b->objectName(), b->isEnabled(), QApplication::activeModalWidget() != nullptr});
        }
        return false;
    }
};

// Lets the new window show what it shows at once (a busy UDP port 7714 is reported by a
// box when another program holds it), so that the boxes of a run are the run's own.
void settle(ModalAnswerer &answers)
{
    QTest::qWait(20);
    answers.clear();
}

// The program started in a site of its own whose settings.ini names a fresh database that
// lists the controller; its event lists come from download sessions.
struct LoadFixture {
    explicit LoadFixture(KeyVariant variant) : site(FbEngineOptions())
    {
        if (!db.isValid())
            return;
        window = StartProgram(site, variant, answers);
        settle(answers);
    }
    TForm1 &form() { return *window; }

    // The operator types the period; an invalid date is a cleared field.
    void setPeriod(const QDate &start, const QDate &end) { TypePeriod(form(), start, end); }

    // Presses Button5 and lets its boxes be answered (the window on screen, as the program
    // shows it after start-up).
    void load()
    {
        answers.clear();
        QVERIFY(ShowWindow(form()));
        CLICK_ON(form().controls().Button5);
    }

    QString loaded() { return form().controls().Label11->text(); }
    QString duplicates() { return form().controls().Label12->text(); }
    int progress() { return form().controls().ProgressBar3->value(); }
    bool buttonsEnabled()
    {
        return form().controls().Button2->isEnabled() && form().controls().Button5->isEnabled() && form().controls().Button6->isEnabled();
    }

    // Rows of fb_evn read through the window's own attachment.
    QList<QStringList> rows(const QString &columns = QStringLiteral("dt, dvs, evn, evnh, uid, idh, usr, ekey, ekeyh"))
    {
        // "2015-06-10 08:09:10" rather than the engine's default text of a timestamp.
        QString select = columns;
        select.replace(QRegularExpression(QStringLiteral("\\bdt\\b")), QStringLiteral("%1"));
        select = select.arg(kDtText);
        FbStatement st(*form().pFIBDatabase12,
                       QStringLiteral("SELECT %1 FROM fb_evn ORDER BY dt, evnh, evn, uid, dvs").arg(select));
        QList<QStringList> out;
        st.open();
        while (st.fetch()) {
            QStringList row;
            for (int c = 0; c < st.columnCount(); ++c)
                row << (st.isNull(c) ? QStringLiteral("<null>") : st.text(c));
            out << row;
        }
        st.close();
        return out;
    }
    QStringList storedTimes()
    {
        QStringList out;
        for (const QStringList &r : rows(QStringLiteral("dt")))
            out << r.first();
        return out;
    }

    DatabaseSite site;
    FbTestDb &db = site.db;
    ModalAnswerer answers;
    std::unique_ptr<TForm1> window;
};

void addVariantRows(const char *name)
{
    QTest::newRow(qPrintable(QStringLiteral("%1, 8-byte keys").arg(QLatin1String(name)))) << KeyVariant::EightByte;
    QTest::newRow(qPrintable(QStringLiteral("%1, 6-byte keys").arg(QLatin1String(name)))) << KeyVariant::SixByte;
}

} // namespace

class TestDbloadRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { AddFbEngineRows(); }
    void init()
    {
        const QString reason = FbEngineSkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
    void periodBoundaries_data();
    void periodBoundaries();
    void duplicatesAndReload_data();
    void duplicatesAndReload();
    void storedColumns_data();
    void storedColumns();
    void daylightSavingChanges_data();
    void daylightSavingChanges();
    void keyNumberZero_data();
    void keyNumberZero();
    void keyHolder_data();
    void keyHolder();
    void eightByteKeyMatchesOnValueAlone_data();
    void eightByteKeyMatchesOnValueAlone();
    void eventsStayWithTheirController_data();
    void eventsStayWithTheirController();
    void commitRefusedRollsBack_data();
    void commitRefusedRollsBack();
    void unreadablePeriodField_data();
    void unreadablePeriodField();
    void userNotAnIntegerEndsRun_data();
    void userNotAnIntegerEndsRun();
    void failingInsertStoresNothing_data();
    void failingInsertStoresNothing();
    void withoutConnection_data();
    void withoutConnection();
    void databaseLostInTheMiddle_data();
    void databaseLostInTheMiddle();
    void countersMoveDuringLongRun();
};

void TestDbloadRun::periodBoundaries_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QList<int>>("stored"); // indexes into the event list of the test
    const QDate day(2015, 6, 10);
    for (KeyVariant v : {KeyVariant::EightByte, KeyVariant::SixByte}) {
        const char *vn = v == KeyVariant::EightByte ? "8-byte keys" : "6-byte keys";
        QTest::addRow("one day, %s", vn) << v << day << day << QList<int>{2, 3, 4};
        QTest::addRow("start after end, %s", vn) << v << day.addDays(1) << day << QList<int>{};
        QTest::addRow("empty start, %s", vn) << v << QDate() << day << QList<int>{0, 1, 2, 3, 4};
        QTest::addRow("empty end, %s", vn) << v << day << QDate() << QList<int>{};
        QTest::addRow("both empty, %s", vn) << v << QDate() << QDate() << QList<int>{};
        QTest::addRow("two days, %s", vn) << v << day << day.addDays(1) << QList<int>{2, 3, 4, 5};
    }
}

void TestDbloadRun::periodBoundaries()
{
    QFETCH(KeyVariant, variant);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QList<int>, stored);

    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    const QList<QDateTime> times{
        at(2011, 1, 1, 0, 0, 0),     at(2015, 6, 9, 23, 59, 59), at(2015, 6, 10, 0, 0, 0),
        at(2015, 6, 10, 12, 30, 15), at(2015, 6, 10, 23, 59, 59), at(2015, 6, 11, 0, 0, 0),
    };
    // Out of order on purpose: the run walks the list, not the time line.
    const QList<int> order{5, 3, 0, 2, 4, 1};
    QStringList lines;
    for (int i : order)
        lines << EventLine(times[i], 0x000100 + i);
    DOWNLOAD_EVENT_LIST(t.form(), lines, kMac);
    t.setPeriod(start, end);

    EnabledRecorder recorder({t.form().controls().Button2, t.form().controls().Button5, t.form().controls().Button6});
    t.load();

    EXPECT_DONE(t.answers);
    QCOMPARE(t.answers.boxes.first().caption, ApplicationTitle());
    QCOMPARE(t.loaded(), QString::number(stored.size()));
    QCOMPARE(t.duplicates(), QStringLiteral("0"));
    QCOMPARE(t.form().controls().ProgressBar3->maximum(), order.size());
    QCOMPARE(t.progress(), order.size());
    QStringList expected;
    for (int i : stored)
        expected << sqlTime(times[i]);
    QCOMPARE(t.storedTimes(), expected);

    // Disabled for the run, enabled again only after the operator closed "Выполнено".
    QVERIFY(t.buttonsEnabled());
    QCOMPARE(recorder.changes.size(), 6);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!recorder.changes[i].enabled);
    for (int i = 3; i < 6; ++i) {
        QVERIFY(recorder.changes[i].enabled);
        QVERIFY(!recorder.changes[i].boxShown);
    }
}

void TestDbloadRun::duplicatesAndReload_data()
{
    QTest::addColumn<KeyVariant>("variant");
    addVariantRows("list loaded twice");
}

void TestDbloadRun::duplicatesAndReload()
{
    QFETCH(KeyVariant, variant);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    const QDateTime when = at(2015, 6, 10, 8, 0, 0);
    DOWNLOAD_EVENT_LIST(t.form(), QStringList{
        EventLine(when, 0x0A1B2C, 1, 2),
        EventLine(when, 0x0A1B2C, 1, 2), // the same event again
        EventLine(when, 0x0A1B2C, 1, 3), // another code at the same moment
        EventLine(when, 0x0A1B2C, 4, 2), // another high code
        EventLine(when, 0x0A1B2D, 1, 2), // another key
        EventLine(when.addSecs(1), 0x0A1B2C, 1, 2),
        EventLine(at(2015, 6, 12), 0x0A1B2C, 1, 2), // outside the period
    }, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));

    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("5"));
    QCOMPARE(t.duplicates(), QStringLiteral("1"));
    QCOMPARE(t.rows().size(), 5);

    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("0"));
    QCOMPARE(t.duplicates(), QStringLiteral("6"));
    QCOMPARE(t.progress(), 7);
    QCOMPARE(t.rows().size(), 5);
    QVERIFY(t.buttonsEnabled());
}

void TestDbloadRun::storedColumns_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<QStringList>("row");
    QTest::newRow("8-byte keys") << KeyVariant::EightByte
                                 << QStringList{"2015-06-10 08:09:10", kMac, "127", "254", "000000A1B2C3", "0",
                                                "0", QString::number(0xA1B2C3), "0000000000A1B2C3"};
    QTest::newRow("6-byte keys") << KeyVariant::SixByte
                                 << QStringList{"2015-06-10 08:09:10", kMac, "127", "254", "000000A1B2C3", "0",
                                                "0", "<null>", "<null>"};
}

void TestDbloadRun::storedColumns()
{
    QFETCH(KeyVariant, variant);
    QFETCH(QStringList, row);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    DOWNLOAD_EVENT_LIST(t.form(), QStringList{EventLine(at(2015, 6, 10, 8, 9, 10), 0xA1B2C3, 0xFE, 0x7F)}, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    t.load();
    EXPECT_DONE(t.answers);
    const QList<QStringList> rows = t.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first(), row);
}

void TestDbloadRun::daylightSavingChanges_data()
{
    QTest::addColumn<KeyVariant>("variant");
    addVariantRows("Europe/Berlin");
}

// A controller's clock knows no daylight saving: an event in the hour the local clocks skip
// is stored with its own time, and one in the hour they repeat is still the same event.
void TestDbloadRun::daylightSavingChanges()
{
    QFETCH(KeyVariant, variant);
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        QSKIP("time zone data not installed (package tzdata)");
    const TimeZoneScope timeZone("Europe/Berlin");

    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    DOWNLOAD_EVENT_LIST(t.form(), (QStringList{
        EventLine(at(2015, 10, 25, 2, 30, 0), 7), // 02:00 to 03:00 comes twice
        EventLine(at(2015, 10, 25, 2, 30, 0), 7),
        EventLine(at(2015, 3, 29, 3, 30, 0), 7),
        EventLine(at(2015, 3, 29, 2, 30, 0), 7), // clocks go from 02:00 to 03:00
    }), kMac);
    // The list's period as the download left it: the earliest event lies in the skipped hour.
    QCOMPARE(t.form().controls().PlannerDatePicker2->date(), QDate(2015, 3, 29));
    QCOMPARE(t.form().controls().PlannerDatePicker3->date(), QDate(2015, 10, 25));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("3"));
    QCOMPARE(t.duplicates(), QStringLiteral("1"));
    QCOMPARE(t.storedTimes(), (QStringList{"2015-03-29 02:30:00", "2015-03-29 03:30:00", "2015-10-25 02:30:00"}));
}

void TestDbloadRun::keyNumberZero_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<QStringList>("row");
    QTest::newRow("8-byte keys") << KeyVariant::EightByte
                                 << QStringList{"000000000000", "0", "0", "0000000000000000"};
    QTest::newRow("6-byte keys") << KeyVariant::SixByte << QStringList{"000000000000", "0", "<null>", "<null>"};
}

void TestDbloadRun::keyNumberZero()
{
    QFETCH(KeyVariant, variant);
    QFETCH(QStringList, row);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    // History rows for key 0 under both spellings, with a user that could not be stored:
    // asking the key history for key 0 would end the run with an error.
    t.db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (0, '000-00000', '2011-01-01 00:00:00', 'nobody')"));
    DOWNLOAD_EVENT_LIST(t.form(), QStringList{EventLine(at(2015, 6, 10), 0)}, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("1"));
    QCOMPARE(t.rows(QStringLiteral("uid, usr, ekey, ekeyh")), QList<QStringList>{row});
}

void TestDbloadRun::keyHolder_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<quint32>("key");
    QTest::addColumn<QString>("usr");
    // Key history of the test, event at 2015-06-10 12:00:00:
    //   0A1B2C: users 100 (two days before), 200 (an hour before), 300 (at the event), 400 (after)
    //   FFFFFF: 500 (before)          000001: 600 (at the event), 700 (after)
    //   000002: NULL (latest before)  000003: '' (latest before)    000004: none
    // Rows of the other key spelling that would give 999 catch a search by the wrong column.
    for (KeyVariant v : {KeyVariant::EightByte, KeyVariant::SixByte}) {
        const char *vn = v == KeyVariant::EightByte ? "8-byte keys" : "6-byte keys";
        QTest::addRow("latest handout before the event wins, %s", vn) << v << quint32(0x0A1B2C) << "200";
        QTest::addRow("largest key, %s", vn) << v << quint32(0xFFFFFF) << "500";
        QTest::addRow("handout at the event time ignored, %s", vn) << v << quint32(0x000001) << "0";
        QTest::addRow("NULL user, %s", vn) << v << quint32(0x000002) << "0";
        QTest::addRow("empty user, %s", vn) << v << quint32(0x000003) << "0";
        QTest::addRow("no history, %s", vn) << v << quint32(0x000004) << "0";
    }
}

void TestDbloadRun::keyHolder()
{
    QFETCH(KeyVariant, variant);
    QFETCH(quint32, key);
    QFETCH(QString, usr);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));

    struct Handout {
        quint32 key;
        const char *att;
        const char *usr; // nullptr: NULL
    };
    const QList<Handout> history{
        {0x0A1B2C, "2015-06-08 12:00:00", "100"}, {0x0A1B2C, "2015-06-10 11:00:00", "200"},
        {0x0A1B2C, "2015-06-10 12:00:00", "300"}, {0x0A1B2C, "2015-06-10 12:00:01", "400"},
        {0xFFFFFF, "2015-01-01 00:00:00", "500"}, {0x000001, "2015-06-10 12:00:00", "600"},
        {0x000001, "2015-06-11 00:00:00", "700"}, {0x000002, "2015-06-01 00:00:00", "800"},
        {0x000002, "2015-06-02 00:00:00", nullptr}, {0x000003, "2015-06-01 00:00:00", "900"},
        {0x000003, "2015-06-02 00:00:00", ""},
    };
    const bool eightByte = variant == KeyVariant::EightByte;
    for (const Handout &h : history) {
        const QString uid = FormatKeyNumber(QStringLiteral("000000") + FormatHex(int32_t(h.key), 6));
        const QString user = h.usr ? QStringLiteral("'%1'").arg(QLatin1String(h.usr)) : QStringLiteral("NULL");
        // The row the variant searches, and a later decoy under the other spelling only.
        if (eightByte) {
            t.db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, 'x', '%2', %3)")
                          .arg(h.key).arg(QLatin1String(h.att), user));
            t.db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (-1, '%1', '2015-06-10 11:59:59', '999')")
                          .arg(uid));
        } else {
            t.db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (-1, '%1', '%2', %3)")
                          .arg(uid, QLatin1String(h.att), user));
            t.db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, 'x', '2015-06-10 11:59:59', '999')")
                          .arg(h.key));
        }
    }

    DOWNLOAD_EVENT_LIST(t.form(), QStringList{EventLine(at(2015, 6, 10, 12, 0, 0), key)}, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("1"));
    QCOMPARE(t.rows(QStringLiteral("usr")), QList<QStringList>{{usr}});
}

void TestDbloadRun::eightByteKeyMatchesOnValueAlone_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<QString>("duplicates");
    QTest::newRow("8-byte keys: ekey alone is a match") << KeyVariant::EightByte << "1";
    QTest::newRow("6-byte keys: ekey is not looked at") << KeyVariant::SixByte << "0";
}

void TestDbloadRun::eightByteKeyMatchesOnValueAlone()
{
    QFETCH(KeyVariant, variant);
    QFETCH(QString, duplicates);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    // Stored by another program: the same controller, moment and codes, the key only as a number.
    t.db.exec(QStringLiteral("INSERT INTO fb_evn (dt, dvs, evn, evnh, uid, idh, usr, ekey, ekeyh) VALUES "
                             "('2015-06-10 12:00:00', '%1', 2, 1, 'A1B2C3', 0, 0, %2, NULL)")
                  .arg(kMac).arg(0xA1B2C3));
    // Same key number and moment, but another controller or code: never a duplicate.
    t.db.exec(QStringLiteral("INSERT INTO fb_evn (dt, dvs, evn, evnh, uid, idh, usr, ekey, ekeyh) VALUES "
                             "('2015-06-10 12:00:01', 'AABBCCDDEEFF', 2, 1, '000000A1B2C3', 0, 0, %1, NULL)")
                  .arg(0xA1B2C3));
    DOWNLOAD_EVENT_LIST(t.form(), QStringList{EventLine(at(2015, 6, 10, 12, 0, 0), 0xA1B2C3, 1, 2),
                                 EventLine(at(2015, 6, 10, 12, 0, 1), 0xA1B2C3, 1, 2)}, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.duplicates(), duplicates);
    QCOMPARE(t.loaded(), QString::number(2 - duplicates.toInt()));
}

void TestDbloadRun::eventsStayWithTheirController_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<QString>("other");
    for (KeyVariant v : {KeyVariant::EightByte, KeyVariant::SixByte}) {
        const char *vn = v == KeyVariant::EightByte ? "8-byte keys" : "6-byte keys";
        QTest::addRow("another controller, %s", vn) << v << "AABBCCDDEEFF";
        QTest::addRow("field emptied, %s", vn) << v << "";
    }
}

// Events are read from controller A; the operator then puts B in the MAC field and presses
// Button5: nothing is stored under either. With A back in the field they are stored under A.
void TestDbloadRun::eventsStayWithTheirController()
{
    QFETCH(KeyVariant, variant);
    QFETCH(QString, other);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));

    // Controller A's memory: two events on 10 June 2015, the rest erased.
    QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("blank"));
    QVERIFY(!image.isEmpty());
    const QStringList events{EventLine(at(2015, 6, 10, 9), 0x123456), EventLine(at(2015, 6, 10, 10), 0x123457)};
    for (int i = 0; i < events.size(); ++i)
        image.replace(i * 16, 16, QByteArray::fromHex(events[i].toLatin1()));
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("memory.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();
    ControllerSimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--image"), file.fileName()}), qPrintable(sim.errorText()));

    TForm1 &f = t.form();
    UseIpMode(f, kMac);
    CLICK_ON(f.controls().Button2);
    QCOMPARE(t.answers.texts(), QStringList());
    QCOMPARE(f.Memo1(), events);
    QCOMPARE(f.controls().PlannerDatePicker2->date(), QDate(2015, 6, 10));
    QCOMPARE(f.controls().PlannerDatePicker3->date(), QDate(2015, 6, 10));

    // The operator retypes the MAC field.
    auto retype = [&](const QString &mac) {
        TypeMac(f, mac);
        QCOMPARE(f.controls().edit1->currentText(), mac);
    };
    retype(other);
    t.load();
    QCOMPARE(t.answers.boxes.size(), 1);
    const SeenBox box = t.answers.boxes.first();
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.caption, ApplicationTitle());
    QVERIFY2(box.text.contains(kMac) && box.text.contains(QStringLiteral("«%1»").arg(other)), qPrintable(box.text));
    QCOMPARE(t.loaded(), QStringLiteral("0"));
    QCOMPARE(t.duplicates(), QStringLiteral("0"));
    QVERIFY(t.buttonsEnabled());
    QCOMPARE(t.rows(QStringLiteral("dvs")), QList<QStringList>());

    retype(kMac);
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("2"));
    QCOMPARE(t.rows(QStringLiteral("dt, dvs, uid")),
             (QList<QStringList>{{"2015-06-10 09:00:00", kMac, "000000123456"}, {"2015-06-10 10:00:00", kMac, "000000123457"}}));
}

void TestDbloadRun::userNotAnIntegerEndsRun_data()
{
    QTest::addColumn<KeyVariant>("variant");
    addVariantRows("user 12x");
}

void TestDbloadRun::userNotAnIntegerEndsRun()
{
    QFETCH(KeyVariant, variant);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    const bool eightByte = variant == KeyVariant::EightByte;
    auto handout = [&](quint32 key, const QString &usr) {
        const QString uid = FormatKeyNumber(QStringLiteral("000000") + FormatHex(int32_t(key), 6));
        t.db.exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, '%2', '2015-01-01 00:00:00', '%3')")
                      .arg(eightByte ? qint64(key) : -1)
                      .arg(eightByte ? QStringLiteral("x") : uid, usr));
    };
    handout(0x000A01, QStringLiteral("41"));
    handout(0x000B02, QStringLiteral("12x"));

    DOWNLOAD_EVENT_LIST(t.form(), QStringList{
        EventLine(at(2015, 6, 10, 9), 0x000A01),  // 0 stored
        EventLine(at(2015, 6, 9, 9), 0x000A01),   // 1 outside the period
        EventLine(at(2015, 6, 10, 9), 0x000A01),  // 2 duplicate of 0
        EventLine(at(2015, 6, 10, 10), 0x000B02), // 3 its user cannot be stored
        EventLine(at(2015, 6, 10, 11), 0x000A01), // 4 never reached
    }, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    EnabledRecorder recorder({t.form().controls().Button2, t.form().controls().Button5, t.form().controls().Button6});
    t.load();

    QCOMPARE(t.answers.boxes.size(), 1);
    const SeenBox box = t.answers.boxes.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.caption, ApplicationTitle());
    QVERIFY2(box.text.contains(QLatin1String("12x")), qPrintable(box.text));
    QCOMPARE(t.loaded(), QStringLiteral("1"));
    QCOMPARE(t.duplicates(), QStringLiteral("1"));
    QCOMPARE(t.progress(), 3);
    QVERIFY(t.buttonsEnabled());
    // The buttons come back before the error is reported.
    QCOMPARE(recorder.changes.size(), 6);
    QVERIFY(!recorder.changes.last().boxShown);
    QCOMPARE(t.rows(QStringLiteral("dt, usr")), (QList<QStringList>{{"2015-06-10 09:00:00", "41"}}));

    // The shared transaction is still usable: once the user is corrected, the next run
    // stores the rest and commits it.
    t.db.exec(QStringLiteral("UPDATE fb_key_h SET usr = '12' WHERE usr = '12x'"));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QStringLiteral("2"));
    QCOMPARE(t.duplicates(), QStringLiteral("2"));
    QCOMPARE(t.rows(QStringLiteral("dt, usr")),
             (QList<QStringList>{{"2015-06-10 09:00:00", "41"}, {"2015-06-10 10:00:00", "12"}, {"2015-06-10 11:00:00", "41"}}));
    QCOMPARE(t.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("3"));
}

void TestDbloadRun::failingInsertStoresNothing_data()
{
    QTest::addColumn<KeyVariant>("variant");
    addVariantRows("insert refused by a trigger");
}

void TestDbloadRun::failingInsertStoresNothing()
{
    QFETCH(KeyVariant, variant);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    // The site's database refuses event code 99 (a fault injected for this test); the
    // trigger first writes the row's key elsewhere, which must be undone with the insert.
    t.db.exec(QStringLiteral("CREATE TABLE trace (uid VARCHAR(12))"));
    t.db.exec(QStringLiteral("CREATE EXCEPTION refused 'event code refused'"));
    t.db.exec(QStringLiteral("CREATE TRIGGER refuse_99 FOR fb_evn BEFORE INSERT AS BEGIN "
                             "INSERT INTO trace (uid) VALUES (NEW.uid); "
                             "IF (NEW.evn = 99) THEN EXCEPTION refused; END"));
    DOWNLOAD_EVENT_LIST(t.form(), QStringList{
        EventLine(at(2015, 6, 10, 9), 0x000001, 1, 2),
        EventLine(at(2015, 6, 10, 10), 0x000002, 1, 2),
        EventLine(at(2015, 6, 10, 11), 0x000003, 1, 99),
        EventLine(at(2015, 6, 10, 12), 0x000004, 1, 2),
    }, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    t.load();

    QCOMPARE(t.answers.boxes.size(), 1);
    QVERIFY2(t.answers.boxes.first().text.contains(QLatin1String("event code refused")),
             qPrintable(t.answers.boxes.first().text));
    QCOMPARE(t.loaded(), QStringLiteral("2"));
    QCOMPARE(t.progress(), 2);
    QVERIFY(t.buttonsEnabled());
    QCOMPARE(t.storedTimes(), (QStringList{"2015-06-10 09:00:00", "2015-06-10 10:00:00"}));
    // Seen from another attachment: committed rows only, nothing of the refused line.
    QCOMPARE(t.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QStringLiteral("2"));
    QCOMPARE(t.db.value(QStringLiteral("SELECT LIST(uid) FROM (SELECT uid FROM trace ORDER BY uid)")),
             QStringLiteral("000000000001,000000000002"));
}

void TestDbloadRun::commitRefusedRollsBack_data()
{
    QTest::addColumn<KeyVariant>("variant");
    addVariantRows("commit refused");
}

// The database refuses a commit (a trigger on commit stands in for a disk error): the line's
// insert is undone with the transaction, so the next run stores it, and it stays stored after
// the program has ended.
void TestDbloadRun::commitRefusedRollsBack()
{
    QFETCH(KeyVariant, variant);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    t.db.exec(QStringLiteral("CREATE TABLE commit_gate (closed INTEGER)"));
    t.db.exec(QStringLiteral("INSERT INTO commit_gate (closed) VALUES (1)"));
    t.db.exec(QStringLiteral("CREATE EXCEPTION commit_refused 'commit refused by the disk'"));
    t.db.exec(QStringLiteral("CREATE TRIGGER refuse_commit ON TRANSACTION COMMIT AS BEGIN "
                             "IF (EXISTS (SELECT 1 FROM commit_gate) AND EXISTS (SELECT 1 FROM fb_evn WHERE evn = 77)) "
                             "THEN EXCEPTION commit_refused; END"));
    // Database triggers are read when an attachment is made: attach the window again.
    t.form().pFIBDatabase12->disconnect();
    t.form().pFIBDatabase12->connect(FbTestDb::clientLibrary(), t.db.attachName(), t.db.user(), t.db.password());
    DOWNLOAD_EVENT_LIST(t.form(), QStringList{
        EventLine(at(2015, 6, 10, 9), 0x000001, 1, 2),
        EventLine(at(2015, 6, 10, 10), 0x000002, 1, 77),
        EventLine(at(2015, 6, 10, 11), 0x000003, 1, 2),
    }, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    t.load();
    QVERIFY2(t.answers.boxes.size() == 1, qPrintable(t.answers.texts().join(QLatin1String(" | "))));
    QCOMPARE(t.answers.boxes.first().icon, QMessageBox::Critical);
    QVERIFY2(t.answers.boxes.first().text.contains(QLatin1String("commit refused by the disk")),
             qPrintable(t.answers.boxes.first().text));
    QCOMPARE(t.loaded(), QStringLiteral("1"));
    QVERIFY(!t.form().pFIBDatabase12->inTransaction());
    QCOMPARE(t.storedTimes(), QStringList{"2015-06-10 09:00:00"});

    // The disk is back: the refused line is new, not a duplicate.
    t.db.exec(QStringLiteral("DELETE FROM commit_gate"));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.duplicates(), QStringLiteral("1"));
    QCOMPARE(t.loaded(), QStringLiteral("2"));

    // The program ends: what it said it stored is there for the next one.
    t.form().pFIBDatabase12->disconnect();
    QCOMPARE(t.db.query(QStringLiteral("SELECT %1, evn FROM fb_evn ORDER BY dt").arg(kDtText)),
             (QList<QStringList>{{"2015-06-10 09:00:00", "2"}, {"2015-06-10 10:00:00", "77"}, {"2015-06-10 11:00:00", "2"}}));
}

void TestDbloadRun::unreadablePeriodField_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("named"); // the field the box names
    for (KeyVariant v : {KeyVariant::EightByte, KeyVariant::SixByte}) {
        const char *vn = v == KeyVariant::EightByte ? "8-byte keys" : "6-byte keys";
        QTest::addRow("start 31.04.2015, %s", vn) << v << "31.04.2015" << "10.06.2015" << "Начальная дата";
        QTest::addRow("end 10.6.215, %s", vn) << v << "1.6.2015" << "10.6.215" << "Конечная дата";
        QTest::addRow("end words, %s", vn) << v << "" << "завтра" << "Конечная дата";
    }
}

// A period field whose text is no date stops the run with a box naming it; nothing is stored.
// Typed in a short form the same period loads.
void TestDbloadRun::unreadablePeriodField()
{
    QFETCH(KeyVariant, variant);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, named);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    TForm1 &f = t.form();
    DOWNLOAD_EVENT_LIST(f, QStringList{EventLine(at(2015, 5, 31, 9), 1), EventLine(at(2015, 6, 1, 9), 2),
                          EventLine(at(2015, 6, 10, 9), 3), EventLine(at(2015, 6, 11, 9), 4)}, f.controls().edit1->currentText());
    QVERIFY(ShowWindow(f));
    // The field clicked and its text typed over; keyClicks sends ASCII only, so every other
    // letter goes as a key whose text is that letter, as a Russian layout sends it.
    auto type = [&](DateField *field, const QString &text) {
        TypeOver(field->lineEdit(), QString());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field->lineEdit()));
        for (QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QCOMPARE(field->text(), text);
    };
    type(f.controls().PlannerDatePicker2, start);
    type(f.controls().PlannerDatePicker3, end);
    t.load();
    QCOMPARE(t.answers.boxes.size(), 1);
    const QString text = t.answers.boxes.first().text;
    QVERIFY2(text.contains(QStringLiteral("«%1»").arg(named)), qPrintable(text));
    QVERIFY2(!text.contains(kDone), qPrintable(text));
    QCOMPARE(t.loaded(), QStringLiteral("0"));
    QVERIFY(t.buttonsEnabled());
    QCOMPARE(t.rows(QStringLiteral("dt")), QList<QStringList>());

    type(f.controls().PlannerDatePicker2, QStringLiteral("1.6.2015"));
    type(f.controls().PlannerDatePicker3, QStringLiteral("10.06.15"));
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.storedTimes(), (QStringList{"2015-06-01 09:00:00", "2015-06-10 09:00:00"}));
}

void TestDbloadRun::withoutConnection_data()
{
    QTest::addColumn<KeyVariant>("variant");
    QTest::addColumn<bool>("neverConnected"); // false: connected, then disconnected
    QTest::addColumn<QDate>("start");
    QTest::addColumn<int>("progress");      // where the run ends
    QTest::addColumn<bool>("done");
    for (KeyVariant v : {KeyVariant::EightByte, KeyVariant::SixByte}) {
        const char *vn = v == KeyVariant::EightByte ? "8-byte keys" : "6-byte keys";
        QTest::addRow("no connection object, %s", vn) << v << true << QDate(2015, 6, 10) << 2 << false;
        QTest::addRow("disconnected, %s", vn) << v << false << QDate(2015, 6, 10) << 2 << false;
        QTest::addRow("nothing in the period, %s", vn) << v << true << QDate(2016, 1, 1) << 3 << true;
    }
}

void TestDbloadRun::withoutConnection()
{
    QFETCH(KeyVariant, variant);
    QFETCH(bool, neverConnected);
    QFETCH(QDate, start);
    QFETCH(int, progress);
    QFETCH(bool, done);
    DatabaseSite site(FbEngineOptions());
    QVERIFY2(site.db.isValid(), qPrintable(site.db.errorString()));
    ModalAnswerer answers;
    if (neverConnected) {
        // A settings.ini grown past 1 MB cannot be read: start-up reports it, and the window
        // opens with no database attached.
        QFile ini(site.folder() + QStringLiteral("settings.ini"));
        QVERIFY(ini.open(QIODevice::Append));
        const QByteArray filler = QByteArray(";").append(QByteArray(1023, 'x')).append("\r\n");
        for (int i = 0; i < 1100; ++i)
            QVERIFY(ini.write(filler) == filler.size());
    }
    const std::unique_ptr<TForm1> window = StartProgram(site, variant, answers);
    TForm1 &f = *window;
    QVERIFY(!f.startupStopped());
    if (neverConnected) {
        QVERIFY2(answers.boxes.size() == 1 && answers.boxes.first().text.contains(QStringLiteral("settings.ini")),
                 qPrintable(answers.texts().join(QLatin1String(" | "))));
        QVERIFY(!f.pFIBDatabase12);
    } else {
        QVERIFY2(answers.boxes.isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        // The connection is lost after start-up.
        f.pFIBDatabase12->disconnect();
    }
    DOWNLOAD_EVENT_LIST(f, QStringList{EventLine(at(2015, 6, 9), 1), EventLine(at(2015, 6, 9), 2), EventLine(at(2015, 6, 10), 3)}, kMac);
    TypePeriod(f, start, QDate(2015, 6, 10));
    settle(answers);
    CLICK_ON(f.controls().Button5);

    QCOMPARE(answers.boxes.size(), 1);
    if (done) {
        EXPECT_DONE(answers);
    } else {
        QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
        QVERIFY(answers.boxes.first().text != kDone);
    }
    QCOMPARE(f.controls().ProgressBar3->value(), progress);
    QCOMPARE(f.controls().Label11->text(), QStringLiteral("0"));
    QVERIFY(f.controls().Button2->isEnabled() && f.controls().Button5->isEnabled() && f.controls().Button6->isEnabled());
}

void TestDbloadRun::databaseLostInTheMiddle_data()
{
    QTest::addColumn<KeyVariant>("variant");
    addVariantRows("attachment killed");
}

// Once the run has stored some events, a second attachment ends the window's attachment,
// as an administrator would. The kill lands between two events (when the progress bar
// moves) and the engine is given the time to finish with the attachment it ended: the
// embedded engine itself can crash when a killed attachment is used while its own
// shutdown of that attachment is still under way, whatever the caller does.
void TestDbloadRun::databaseLostInTheMiddle()
{
    QFETCH(KeyVariant, variant);
    LoadFixture t(variant);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    const int n = 40000;
    QStringList lines;
    const QDateTime first = at(2015, 6, 10, 0, 0, 0);
    for (int i = 0; i < n; ++i)
        lines << EventLine(first.addSecs(i), 0x010000 + i % 50, 1, 2);
    DOWNLOAD_EVENT_LIST(t.form(), lines, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 11));

    QString victim;
    {
        FbStatement me(*t.form().pFIBDatabase12, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
        QVERIFY(me.firstRow());
        victim = me.text(0);
    }
    t.form().pFIBDatabase12->commit();
    FbDatabase admin;
    admin.connect(FbTestDb::clientLibrary(), t.db.attachName(), t.db.user(), t.db.password());

    bool killed = false;
    bool gone = false;
    QString killerError;
    const QMetaObject::Connection hook = connect(t.form().controls().ProgressBar3, &QProgressBar::valueChanged, [&](int value) {
        if (killed || value < 300)
            return;
        killed = true;
        gone = EndAttachmentAndWait(admin, victim.toLongLong(), &killerError);
    });
    t.load();
    disconnect(hook);
    QVERIFY2(killerError.isEmpty(), qPrintable(killerError));
    QVERIFY2(killed, "the run ended before the attachment was killed");
    QVERIFY2(gone, "the engine still lists the killed attachment after 10 s");

    QVERIFY2(t.answers.boxes.size() == 1, qPrintable(t.answers.texts().join(QLatin1String(" | "))));
    QCOMPARE(t.answers.boxes.first().icon, QMessageBox::Critical);
    QVERIFY(t.answers.boxes.first().text != kDone);
    QVERIFY(t.buttonsEnabled());
    const int loaded = t.loaded().toInt();
    QVERIFY2(loaded >= 300 && loaded < n, qPrintable(t.loaded()));
    QCOMPARE(t.progress(), loaded);

    // Exactly the events before the failing line are stored, each one committed.
    const QList<QStringList> rows = t.db.query(QStringLiteral("SELECT %1 FROM fb_evn ORDER BY dt").arg(kDtText));
    QCOMPARE(rows.size(), loaded);
    QCOMPARE(rows.first().first(), sqlTime(first));
    QCOMPARE(rows.last().first(), sqlTime(first.addSecs(loaded - 1)));

    // Without its attachment the next run ends at its first line, and nothing is stored.
    t.load();
    QVERIFY2(t.answers.boxes.size() == 1, qPrintable(t.answers.texts().join(QLatin1String(" | "))));
    QCOMPARE(t.answers.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(t.progress(), 0);
    QCOMPARE(t.db.value(QStringLiteral("SELECT COUNT(*) FROM fb_evn")), QString::number(loaded));
}

// The run holds the window's thread, yet the operator sees the counters and the progress
// bar move while it works.
void TestDbloadRun::countersMoveDuringLongRun()
{
    LoadFixture t(KeyVariant::EightByte);
    QVERIFY2(t.db.isValid(), qPrintable(t.db.errorString()));
    const int n = 12000;
    QStringList lines;
    const QDateTime first = at(2015, 6, 10, 0, 0, 0);
    for (int i = 0; i < n; ++i)
        lines << EventLine(first.addSecs(i), 0x020000 + i % 10);
    DOWNLOAD_EVENT_LIST(t.form(), lines, kMac);
    t.setPeriod(QDate(2015, 6, 10), QDate(2015, 6, 10));
    QVERIFY(ShowWindow(t.form()));

    struct PaintWatch : QObject {
        QStringList seen;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                seen << static_cast<QLabel *>(o)->text();
            return false;
        }
    } watch;
    t.form().controls().Label11->installEventFilter(&watch);
    t.load();
    EXPECT_DONE(t.answers);
    QCOMPARE(t.loaded(), QString::number(n));

    QStringList between;
    for (const QString &s : watch.seen)
        if (s != QLatin1String("0") && s != QString::number(n))
            between << s;
    QVERIFY2(between.size() >= 2, qPrintable(watch.seen.join(QLatin1Char(' '))));
    for (int i = 1; i < between.size(); ++i)
        QVERIFY(between[i].toInt() >= between[i - 1].toInt());
}

MOVREL_PRIVATE_LOOPBACK_UNLESS_SERVER_MAIN(TestDbloadRun)
#include "tst_dbload_run.moc"
