// The MAC field with the controllers of a real database: an id from the list or from start-up
// is shown whole, whatever its length (13 and 14 characters, a CHAR(16) id with its blanks),
// and the IP field follows the entry selected; only typing and pasting stop at 12 characters,
// and both let in hex digits alone; the editing keys (select-all, copy, cut, paste, undo) work.
// Driven as the operator does: start-up through FormCreate, picks from the popup list with
// the mouse, keys to the focus widget, the field's own context menu.
#include "site/registry.h"
#include "app/tform1.h"
#include "link/capture_devices.h"
#include "support/controller_sim_process.h"
#include "support/fb_test_db.h"
#include "support/file_bytes.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// The first controller of every database here, listed before the one a row is about; its
// stored address is what the IP field shows after start-up.
const QString kFirstId = QStringLiteral("000000000000");
const QString kFirstIp = QStringLiteral("10.0.0.1");


// The field's own context menu, opened on the field, and its entry `name` ("Paste")
// clicked. False when the menu or the entry is missing.
bool ContextMenuAction(QLineEdit *field, const char *name)
{
    const QPoint at = field->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
    QCoreApplication::sendEvent(field, &event);
    QMenu *menu = nullptr;
    if (!QTest::qWaitFor([&menu] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, 2000))
        return false;
    for (QAction *action : menu->actions()) {
        // The menu's own words (no translation is loaded here), shortcut and accelerator aside.
        if (action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0) == QLatin1String(name)
            && action->isEnabled()) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 2000);
        }
    }
    menu->close();
    return false;
}

} // namespace

class TestMacField : public QObject {
    Q_OBJECT

    // A database whose fb_dvs keeps its ids in a column of type `idType`.
    FbTestDb *database(const QString &idType)
    {
        std::unique_ptr<FbTestDb> &db = m_databases[idType];
        if (!db) {
            db = std::make_unique<FbTestDb>();
            if (!db->isValid())
                return db.get();
            db->exec(QStringLiteral("DROP TABLE fb_dvs"));
            db->exec(QStringLiteral("CREATE TABLE fb_dvs (id %1 NOT NULL PRIMARY KEY, ip VARCHAR(8))").arg(idType));
        }
        return db.get();
    }

    // A window started by FormCreate in a folder of its own, over `db`, with one interface.
    std::unique_ptr<FormFixture> startedForm(const FbTestDb &db, ModalAnswerer &answerer)
    {
        auto f = std::make_unique<FormFixture>();
        CaptureDevice eth0;
        eth0.name = QStringLiteral("eth0");
        CaptureAddress address;
        address.family = AF_INET;
        const in_addr in{htonl(0x0A000002)};
        memcpy(&address.ipv4, &in.s_addr, 4);
        eth0.addresses.append(address);
        f->form->captureDeviceSource = [eth0] { return std::optional<QList<CaptureDevice>>({eth0}); };
        f->form->registry = std::make_shared<FixedRegistry>();
        WriteAll(f->folder() + QStringLiteral("settings.ini"),
                 "[main]\ninterface=eth0\nDB_path=" + db.folder().toUtf8() + "\n");
        f->form->FormCreate();
        if (!answerer.texts().isEmpty() || f->form->startupStopped())
            qWarning("start-up said: %s", qPrintable(answerer.texts().join(QLatin1String(" | "))));
        return f;
    }

private slots:
    // Each row: the controller's id as stored (and as the field must show it), its stored
    // address, and whether it comes to the field at start-up (the first controller) or by a
    // pick from the list (the second, after kFirstId).
    void wholeIdShown_data()
    {
        QTest::addColumn<QString>("idType");
        QTest::addColumn<QString>("id");    // as inserted
        QTest::addColumn<QString>("shown"); // as read back from the column, blanks and all
        QTest::addColumn<QString>("ip");    // "NULL" for none
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QString>("edit4");

        struct Id {
            const char *name;
            QString type, id, shown;
        };
        const Id ids[] = {
            {"12 characters", QStringLiteral("VARCHAR(16)"), QStringLiteral("00112233AB01"), QStringLiteral("00112233AB01")},
            {"13 characters", QStringLiteral("VARCHAR(16)"), QStringLiteral("00112233AB01C"), QStringLiteral("00112233AB01C")},
            {"14 characters", QStringLiteral("VARCHAR(16)"), QStringLiteral("00112233AB01CD"), QStringLiteral("00112233AB01CD")},
            {"CHAR(16) padded", QStringLiteral("CHAR(16)"), QStringLiteral("00112233AB01"), QStringLiteral("00112233AB01    ")},
        };
        for (const Id &id : ids) {
            const bool twelve = id.shown.size() == 12;
            for (bool picked : {false, true}) {
                const char *way = picked ? "picked" : "at start-up";
                QTest::addRow("%s, stored ip, %s", id.name, way)
                    << id.type << id.id << id.shown << "C0A80105" << picked << "192.168.1.5";
                // Without a stored address only a 12-character text gives one; otherwise the IP
                // field keeps what it showed: nothing at start-up, the first controller's after.
                QTest::addRow("%s, no ip, %s", id.name, way)
                    << id.type << id.id << id.shown << "NULL" << picked
                    << (twelve ? QStringLiteral("192.51.171.1") : picked ? kFirstIp : QString());
            }
        }
    }
    void wholeIdShown()
    {
        QFETCH(QString, idType);
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QFETCH(QString, ip);
        QFETCH(bool, picked);
        QFETCH(QString, edit4);
        FbTestDb *db = database(idType);
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        db->exec(QStringLiteral("DELETE FROM fb_dvs"));
        const QString ipValue = ip == QLatin1String("NULL") ? ip : QLatin1Char('\'') + ip + QLatin1Char('\'');
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', %2)").arg(id, ipValue));
        if (picked)
            db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '0A000001')").arg(kFirstId));
        else
            db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('FFFFFFFFFFFF', '0A000001')"));

        ModalAnswerer answerer;
        auto f = startedForm(*db, answerer);
        TForm1 &w = *f->form;
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(!w.startupStopped());
        const int row = picked ? 1 : 0;
        QCOMPARE(w.controls().edit1->itemText(row), shown);

        if (picked) {
            QCOMPARE(w.controls().edit1->currentText(), w.controls().edit1->itemText(0));
            QCOMPARE(w.controls().edit1->currentText().trimmed(), kFirstId);
            QCOMPARE(w.controls().Edit4->text(), kFirstIp);
            // In IpMode, where the operator sees the address that the session will ask.
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            CLICK_ON(w.controls().RadioButton2);
            QVERIFY(w.controls().RadioButton2->isChecked());
            QVERIFY(PickFromList(w.controls().edit1, row));
        }
        QCOMPARE(w.controls().edit1->currentIndex(), row);
        QCOMPARE(w.controls().edit1->lineEdit()->text(), shown);
        QCOMPARE(w.controls().edit1->currentText(), shown);
        QCOMPARE(w.controls().Edit4->text(), edit4);
    }

    // After a long id came from the list: a typed character has no room and changes nothing,
    // not even the IP field; Backspace still deletes; at 12 characters the field is the
    // operator's own text again, no longer the entry, and a 13th is refused.
    void typingAfterLongId()
    {
        FbTestDb *db = database(QStringLiteral("VARCHAR(16)"));
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        db->exec(QStringLiteral("DELETE FROM fb_dvs"));
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '0A000001')").arg(kFirstId));
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01CD', 'C0A80105')"));
        ModalAnswerer answerer;
        auto f = startedForm(*db, answerer);
        TForm1 &w = *f->form;
        QCOMPARE(answerer.texts(), QStringList());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        OPERATOR_STEP(SetCheckedByClick(w.controls().RadioButton2, true));
        QVERIFY(PickFromList(w.controls().edit1, 1));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB01CD"));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.168.1.5"));
        OPERATOR_STEP(TypeInto(w.controls().Edit4, QStringLiteral("10.9.9.9"))); // typed there before

        // The operator clicks into the field and types at its end.
        CLICK_ON(w.controls().edit1->lineEdit());
        QTRY_VERIFY(w.controls().edit1->hasFocus());
        int changes = 0;
        connect(w.controls().edit1, &QComboBox::editTextChanged, this, [&] { ++changes; });
        TypeKeys(QStringLiteral(">a7"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB01CD"));
        QCOMPARE(changes, 0);
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("10.9.9.9"));

        TypeKeys(QStringLiteral("\b"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB01C"));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("10.9.9.9"));
        TypeKeys(QStringLiteral("\b"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB01"));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.51.171.1"));
        TypeKeys(QStringLiteral("f"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB01"));
        TypeKeys(QStringLiteral("\bf"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB0F"));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.51.171.15"));
    }

    // A paste, by the field's own context menu or by the keyboard (Ctrl+V to the focus
    // widget), goes in as typing would: hex digits in upper case, no more than fits in 12
    // characters; into a longer id set by code nothing fits.
    void pasteAsTyped_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<QString>("before"); // picked from the list ("" for an empty field)
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("after");
        for (const bool byKeys : {false, true}) {
            const char *way = byKeys ? "Ctrl+V" : "menu";
            QTest::addRow("%s: 16 into an empty field", way) << byKeys << "" << "0123456789abcdef" << "0123456789AB";
            QTest::addRow("%s: a MAC with colons", way) << byKeys << "" << "00:11:22:33:44:55" << "001122334455";
            QTest::addRow("%s: no hex digit beyond 0011", way) << byKeys << "" << "00:11-zz" << "0011";
            QTest::addRow("%s: onto a 12-character id", way) << byKeys << "00112233AB01" << "FF" << "00112233AB01";
            QTest::addRow("%s: onto a 14-character id", way) << byKeys << "00112233AB01CD" << "FF" << "00112233AB01CD";
        }
    }
    void pasteAsTyped()
    {
        QFETCH(bool, byKeys);
        QFETCH(QString, before);
        QFETCH(QString, clip);
        QFETCH(QString, after);
        FbTestDb *db = database(QStringLiteral("VARCHAR(16)"));
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        db->exec(QStringLiteral("DELETE FROM fb_dvs"));
        if (!before.isEmpty())
            db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(before));
        ModalAnswerer answerer;
        auto f = startedForm(*db, answerer);
        TForm1 &w = *f->form;
        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(w.controls().edit1->currentText(), before);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::clipboard()->setText(clip);
        CLICK_ON(w.controls().edit1->lineEdit());
        QTRY_VERIFY(w.controls().edit1->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        if (byKeys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        else
            QVERIFY(ContextMenuAction(w.controls().edit1->lineEdit(), "Paste"));
        QCOMPARE(w.controls().edit1->currentText(), after);
    }

    // The editing keys reach the field, keys to the focus widget: Ctrl+A selects everything
    // and what is typed then replaces it; Ctrl+C and Ctrl+X copy, Ctrl+V pastes as typing
    // would, Ctrl+Z takes it back.
    void editingKeys()
    {
        FbTestDb *db = database(QStringLiteral("VARCHAR(16)"));
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        db->exec(QStringLiteral("DELETE FROM fb_dvs"));
        ModalAnswerer answerer;
        auto f = startedForm(*db, answerer);
        TForm1 &w = *f->form;
        QCOMPARE(answerer.texts(), QStringList());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        CLICK_ON(w.controls().edit1->lineEdit());
        QTRY_VERIFY(w.controls().edit1->hasFocus());
        const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::ControlModifier) {
            QTest::keyClick(QApplication::focusWidget(), k, m);
        };
        TypeKeys(QStringLiteral("00112233ab01"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB01"));

        key(Qt::Key_A);
        QCOMPARE(w.controls().edit1->lineEdit()->selectedText(), QStringLiteral("00112233AB01"));
        key(Qt::Key_C);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("00112233AB01"));
        TypeKeys(QStringLiteral("c0"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("C0"));

        key(Qt::Key_A);
        key(Qt::Key_X);
        QCOMPARE(w.controls().edit1->currentText(), QString());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("C0"));
        QApplication::clipboard()->setText(QStringLiteral("00:11:22:33:44:55"));
        key(Qt::Key_V);
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("001122334455"));
        // Ctrl+Z takes the paste back, and the cut before it (a line edit undoes them as one step).
        key(Qt::Key_Z);
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("C0"));
    }

    // IpMode with a 14-character id whose stored address is the simulator's: the session asks
    // that address (it would ask 192.51.171.1, where nobody answers, were the id cut to 12).
    void sessionAsksTheStoredAddress()
    {
        FbTestDb *db = database(QStringLiteral("VARCHAR(16)"));
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        db->exec(QStringLiteral("DELETE FROM fb_dvs"));
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '0A000001')").arg(kFirstId));
        db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01CD', '7F000001')"));
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--generate"), QStringLiteral("full:100")}), qPrintable(sim.errorText()));
        ModalAnswerer answerer;
        auto f = startedForm(*db, answerer);
        TForm1 &w = *f->form;
        QCOMPARE(answerer.texts(), QStringList());
        w.setResponseWaitForTests(300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        CLICK_ON(w.controls().RadioButton2);
        QVERIFY(PickFromList(w.controls().edit1, 1));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("127.0.0.1"));

        CLICK_ON(w.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(w.controls().ProgressBar1->value(), 12286);
        QCOMPARE(w.Memo1().size(), 100);
        QVERIFY(w.controls().Button5->isEnabled());
    }

private:
    std::map<QString, std::unique_ptr<FbTestDb>> m_databases;
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestMacField)
#include "tst_mac_field.moc"
