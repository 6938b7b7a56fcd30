// The demo of ./run.sh end to end on the database side: the demo controller's memory, turned
// into the event list as a download would, loaded by Button5 into the demo database that
// tools/make_demo_db.sh creates (forced writes on, as a site's database), in the program
// folder tools/prepare_demo.sh prepares for ./run.sh.
#include "app/date_field.h"
#include "db/database.h"
#include "db/statement.h"
#include "app/tform1.h"
#include "download/event_records.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/private_loopback_main.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kMac = QStringLiteral("00112233AB01");

bool runTool(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

class TestDbloadDemo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsDemoEventsInBothVariants();

private:
    QTemporaryDir m_dir;
    EventListResult m_list;
};

void TestDbloadDemo::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString out;
    const QString image = m_dir.filePath(QStringLiteral("memory.bin"));
    QVERIFY2(runTool(QStringLiteral(MOVREL_BINARY_DIR "/tools/controller_sim"),
                     {QStringLiteral("--generate"), QStringLiteral("demo"), QStringLiteral("--write-image"), image,
                      QStringLiteral("--no-serve")},
                     &out),
             qPrintable(out));
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray memory = f.readAll();
    QStringList accepted;
    for (qsizetype at = 0; at + 16 <= memory.size(); at += 16) {
        const QString slice = QString::fromLatin1(memory.mid(at, 16).toHex().toUpper());
        if (AcceptRawRecord(slice))
            accepted << slice;
    }
    m_list = BuildEventListCore(accepted);
    QVERIFY2(m_list.events.size() > 1000, qPrintable(QString::number(m_list.events.size())));
}

void TestDbloadDemo::loadsDemoEventsInBothVariants()
{
    QMap<KeyVariant, QList<QStringList>> stored;
    for (KeyVariant variant : {KeyVariant::EightByte, KeyVariant::SixByte}) {
        const QString folder = m_dir.filePath(variant == KeyVariant::EightByte ? QStringLiteral("eight") : QStringLiteral("six"));
        QVERIFY(QDir().mkpath(folder));
        // The demo's program folder as ./run.sh prepares it: settings.ini naming FOLDER/DB, and
        // the demo database there made by tools/make_demo_db.sh.
        QString out;
        QVERIFY2(runTool(QStringLiteral("bash"), {QStringLiteral(MOVREL_SOURCE_DIR "/tools/prepare_demo.sh"), folder}, &out),
                 qPrintable(out));
        QVERIFY2(QFile::exists(folder + QStringLiteral("/DB/CBASE.FDB")), qPrintable(out));

        ModalAnswerer answers;
        const std::unique_ptr<TForm1> window = StartProgram(folder + QLatin1Char('/'), variant, answers);
        QVERIFY2(answers.boxes.isEmpty(), qPrintable(answers.texts().join(QLatin1String(" | "))));
        QVERIFY(!window->startupStopped());
        TForm1 &form = *window;
        DOWNLOAD_EVENT_LIST(form, m_list.events, kMac);
        // The session sets the period to the list's own.
        QCOMPARE(form.controls().PlannerDatePicker2->date(), m_list.period.earliest.toDateTime().date());
        QCOMPARE(form.controls().PlannerDatePicker3->date(), m_list.period.latest.toDateTime().date());

        QTest::qWait(20); // a busy UDP port 7714 is reported at once; not this test's concern
        answers.clear();
        CLICK_ON(form.controls().Button5);
        QVERIFY2(answers.texts() == QStringList{QStringLiteral("Выполнено")}, qPrintable(answers.texts().join(QLatin1String(" | "))));
        const int loaded = form.controls().Label11->text().toInt();
        const int duplicates = form.controls().Label12->text().toInt();
        QCOMPARE(loaded + duplicates, m_list.events.size());
        QVERIFY(loaded > 1000);

        FbStatement rows(*form.pFIBDatabase12,
                         QStringLiteral("SELECT SUBSTRING(CAST(dt AS VARCHAR(24)) FROM 1 FOR 19), dvs, evn, evnh, uid, usr "
                                        "FROM fb_evn ORDER BY 1, 3, 4, 5"));
        rows.open();
        while (rows.fetch()) {
            QStringList r;
            for (int c = 0; c < rows.columnCount(); ++c)
                r << rows.text(c);
            stored[variant] << r;
        }
        rows.close();
        QCOMPARE(stored[variant].size(), loaded);

        if (variant == KeyVariant::EightByte) {
            // Every user is the one of the latest handout of the key before the event.
            FbStatement check(*form.pFIBDatabase12,
                              QStringLiteral("SELECT COUNT(*), SUM(IIF(e.usr <> 0, 1, 0)), SUM(IIF(e.usr > 100, 1, 0)), "
                                             "SUM(IIF(e.usr <> COALESCE((SELECT FIRST 1 CAST(NULLIF(h.usr, '') AS BIGINT) "
                                             "FROM fb_key_h h WHERE h.id = e.ekey AND h.att < e.dt ORDER BY h.att DESC), 0), 1, 0)) "
                                             "FROM fb_evn e"));
            QVERIFY(check.firstRow());
            QCOMPARE(check.text(0), QString::number(loaded));
            QVERIFY2(check.text(1).toInt() > 0, "no event of a key with a holder");
            QVERIFY2(check.text(2).toInt() > 0, "no event after a key changed hands");
            QCOMPARE(check.text(3), QStringLiteral("0"));
        }
    }
    // The six-byte programs find the same holders through the "NNN-NNNNN" form of the key.
    QCOMPARE(stored[KeyVariant::SixByte], stored[KeyVariant::EightByte]);
}

MOVREL_PRIVATE_LOOPBACK_MAIN(TestDbloadDemo)
#include "tst_dbload_demo.moc"
