// The demo set-up that ./run.sh prepares: settings.ini and the demo database beside the
// program, then a start on them.
#include "db/statement.h"
#include "site/registry.h"
#include "site/settings_ini.h"
#include "site/site_startup.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <netinet/in.h>

class TestStartupDemo : public QObject {
    Q_OBJECT
private slots:
    void demoFolderOpens()
    {
        FormFixture f;
        const QString script = MOVREL_SOURCE_DIR "/tools/prepare_demo.sh";
        // Both runs must end within two minutes with status 0, and every check below sees the
        // folder as the second run leaves it, so a rerun that rewrote settings.ini or the database
        // would show here.
        for (int run = 0; run < 2; ++run) { // a second run changes nothing
            QProcess p;
            p.start(script, {f.folder()});
            QVERIFY(p.waitForFinished(120000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        }
        QCOMPARE(ReadSetting(f.folder() + "settings.ini", "main", "DB_path", "<none>"), f.folder() + "DB");
        QCOMPARE(ReadSetting(f.folder() + "settings.ini", "main", "DB_pass", "<none>"), QString("<none>"));

        CaptureDevice lo;
        lo.name = "lo";
        lo.addresses.append({AF_INET, 0x0100007F});
        // The form sees only this one loopback device, whatever adapters the test machine has, and
        // its single IPv4 address is what the combo's first item must show.
        f.form->captureDeviceSource = [lo] { return std::optional<QList<CaptureDevice>>(QList<CaptureDevice>{lo}); };
        f.form->registry = std::make_shared<FixedRegistry>();
        // An empty texts() list after FormCreate is taken as a start that showed no box.
        ModalAnswerer answerer;
        f.form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(f.form->controls().ComboBox1->itemText(0), QString("[127.0.0.1] "));
        QCOMPARE(f.form->controls().edit1->currentText(), QString("00112233AB01"));
        QCOMPARE(f.form->controls().Edit4->text(), QString("127.0.0.1")); // the simulated controller on loopback
        QCOMPARE(f.form->controls().edit1->count(), 3);

        // Key history of the keys the demo memory uses, found the way the loading run looks.
        FbStatement byUid(*f.form->pFIBDatabase12,
                          "SELECT usr FROM fb_key_h WHERE uid=:st AND att<:chd ORDER by att DESC");
        // With att ordered newest first, the first row is the last handout of this uid before the
        // bound time, which is the holder the loading run would pick.
        byUid.setText("st", "000-00260");
        byUid.setTimestamp("chd", QDateTime(QDate(2026, 3, 1), QTime(8, 0)));
        QVERIFY(byUid.firstRow());
        QCOMPARE(byUid.text(0), QString("104"));
        FbStatement byId(*f.form->pFIBDatabase12, "SELECT COUNT(DISTINCT id) FROM fb_key_h WHERE id BETWEEN :a AND :b");
        // BETWEEN is inclusive, so 0x101..0x110 spans sixteen ids, and a count of 16 means every
        // key in that span has history.
        byId.setInt64("a", 0x000101);
        byId.setInt64("b", 0x000110);
        QVERIFY(byId.firstRow());
        QCOMPARE(byId.text(0), QString("16"));
    }
};

QTEST_MAIN(TestStartupDemo)
#include "tst_startup_demo.moc"
