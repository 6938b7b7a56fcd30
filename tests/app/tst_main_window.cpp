// The main window as the operator meets it: layout, fresh state, mode switch, MAC key
// filter, the controller's IP display and the date fields.
#include "app/date_field.h"
#include "app/tform1.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/private_loopback_main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

// Start-up as the program runs it, with the site's database listing `ids` with their stored
// addresses `ips` (empty: NULL).
bool StartWithControllers(FormFixture &f, const QStringList &ids, const QStringList &ips)
{
    // Pairs each id with the address at the same position. QStringList::value gives an empty
    // string past the end, so ids beyond the end of `ips` get the same empty address as one listed
    // as "".
    QList<QPair<QString, QString>> controllers;
    for (qsizetype i = 0; i < ids.size(); ++i)
        controllers.append({ids.at(i), ips.value(i)});
    QString why;
    // The first argument, where other tests pass adapters built by DeviceWithAddress, is left
    // empty; only the controller list is supplied. On failure the reason is logged and false
    // returned, so the caller's QVERIFY fails with that reason in the log.
    if (!StartUp(f, {}, controllers, &why)) {
        qWarning("start-up: %s", qPrintable(why));
        return false;
    }
    return true;
}

// Each slot builds its own FormFixture, so every test starts from a new window. A slot with a
// matching _data slot runs once per row added there.
class TestMainWindow : public QObject {
    Q_OBJECT
    // Every window binds UDP 7714; when another program holds it, the window says so in a
    // box. Nobody would answer it here, and the test would wait for ever.
    ModalAnswerer m_answerer;

private slots:
    // One row per key variant, each with its exact window caption, so a changed title text for
    // either variant fails its own row.
    void caption_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("caption");
        QTest::newRow("movrel_8b") << int(KeyVariant::EightByte) << "Movrel v2.6 (8byte)";
        QTest::newRow("movrel") << int(KeyVariant::SixByte) << "Movrel v2.5";
    }
    // ApplicationTitle is compared with the same string in both rows: it does not depend on the
    // variant.
    void caption()
    {
        QFETCH(int, variant);
        QFETCH(QString, caption);
        FormFixture f{KeyVariant(variant)};
        QCOMPARE(f.form->windowTitle(), caption);
        QCOMPARE(ApplicationTitle(), QStringLiteral("ЛУМЕР Контроль доступа - Считыватель"));
    }

    // Checks the window as it opens with no start-up run. It is shown and exposed first because
    // isVisible and the focus checks only report true for a window on screen.
    void freshState()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.controls().RadioButton1->isChecked());
        QVERIFY(!w.controls().RadioButton2->isChecked());
        QVERIFY(w.controls().Label9->isVisible());
        QVERIFY(w.controls().ComboBox1->isVisible());
        QVERIFY(!w.controls().Label5->isVisible());
        QVERIFY(!w.controls().Edit4->isVisible());
        QVERIFY(w.controls().Button2->isEnabled());
        QVERIFY(w.controls().Button4->isEnabled());
        // The two buttons stay disabled until a download has finished; tabOrder feeds one before
        // it walks through them.
        QVERIFY(!w.controls().Button5->isEnabled());
        QVERIFY(!w.controls().Button6->isEnabled());
        QCOMPARE(w.controls().Label7->text(), QStringLiteral("0"));
        QCOMPARE(w.controls().Label11->text(), QStringLiteral("0"));
        QCOMPARE(w.controls().Label12->text(), QStringLiteral("0"));
        QVERIFY(w.controls().PlannerDatePicker2->text().isEmpty());
        QVERIFY(w.controls().PlannerDatePicker3->text().isEmpty());
        QCOMPARE(w.controls().ProgressBar1->minimum(), 0);
        QCOMPARE(w.controls().ProgressBar1->maximum(), 12286);
        QCOMPARE(w.controls().ProgressBar1->value(), 0);
        QCOMPARE(w.controls().GroupBox3->title(), QStringLiteral(" Настройки  "));
        // Minimum equal to maximum plus no maximize hint gives a fixed 411 by 643 window that can
        // still be minimized.
        QCOMPARE(w.size(), QSize(411, 643));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(w.palette().color(QPalette::Window), QColor(226, 235, 250));
        // The banner pixmap is as wide as the window, matching Image3's 411-pixel rect in
        // layout_data.
        QCOMPARE(w.controls().Image3->pixmap().size(), QSize(411, 89));
        // The first control of the Tab order that can take the focus.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().Button4));
    }

    // Each rect is in window coordinates. A zero width marks a label, for which only the top-left
    // corner is compared.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Image3") << "Image3" << QRect(0, 0, 411, 89);
        QTest::newRow("GroupBox3") << "GroupBox3" << QRect(10, 99, 391, 197);
        QTest::newRow("RadioButton1") << "RadioButton1" << QRect(20, 122, 113, 17);
        QTest::newRow("RadioButton2") << "RadioButton2" << QRect(148, 123, 113, 17);
        QTest::newRow("ComboBox1") << "ComboBox1" << QRect(23, 171, 366, 21);
        QTest::newRow("edit1") << "edit1" << QRect(23, 220, 158, 21);
        QTest::newRow("Edit4") << "Edit4" << QRect(231, 220, 158, 21);
        QTest::newRow("Button4") << "Button4" << QRect(23, 252, 158, 25);
        QTest::newRow("Button2") << "Button2" << QRect(10, 327, 263, 25);
        QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(10, 363, 375, 17);
        QTest::newRow("ProgressBar2") << "ProgressBar2" << QRect(10, 385, 391, 17);
        QTest::newRow("PlannerDatePicker2") << "PlannerDatePicker2" << QRect(104, 445, 81, 21);
        QTest::newRow("PlannerDatePicker3") << "PlannerDatePicker3" << QRect(104, 477, 81, 21);
        QTest::newRow("Button5") << "Button5" << QRect(10, 511, 263, 25);
        QTest::newRow("Button6") << "Button6" << QRect(280, 511, 89, 25);
        QTest::newRow("ProgressBar3") << "ProgressBar3" << QRect(10, 545, 391, 17);
        // Labels: only the top-left corner is fixed, they are as large as their text.
        QTest::newRow("Label9") << "Label9" << QRect(23, 155, 0, 0);
        QTest::newRow("Label1") << "Label1" << QRect(23, 203, 0, 0);
        QTest::newRow("Label5") << "Label5" << QRect(231, 204, 0, 0);
        QTest::newRow("Label2") << "Label2" << QRect(10, 417, 0, 0);
        QTest::newRow("Label7") << "Label7" << QRect(104, 417, 0, 0);
        QTest::newRow("Label4") << "Label4" << QRect(10, 449, 0, 0);
        QTest::newRow("Label6") << "Label6" << QRect(10, 481, 0, 0);
        QTest::newRow("Label8") << "Label8" << QRect(10, 577, 0, 0);
        QTest::newRow("Label12") << "Label12" << QRect(78, 577, 0, 0);
        QTest::newRow("Label10") << "Label10" << QRect(10, 609, 0, 0);
        QTest::newRow("Label11") << "Label11" << QRect(136, 609, 0, 0);
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        FormFixture f;
        auto *w = f.form->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        // Mapping to the form turns a position inside a group box into window coordinates. For
        // example, RadioButton1 at (20, 122) lies inside GroupBox3, whose own corner is at (10,
        // 99).
        const QPoint topLeft = w->mapTo(f.form.get(), QPoint(0, 0));
        QCOMPARE(topLeft, rect.topLeft());
        // A row with a real width needs the exact size. A label only has to be at least as wide as
        // its size hint, so its text is not cut off whatever it says.
        if (rect.width() > 0)
            QCOMPARE(w->size(), rect.size());
        else
            QVERIFY(w->width() >= w->sizeHint().width());
    }

    // The three counters are bold. Label2, the caption on the same line as Label7 (y 417), is not.
    void boldCounters()
    {
        FormFixture f;
        QVERIFY(f.form->controls().Label7->font().bold());
        QVERIFY(f.form->controls().Label11->font().bold());
        QVERIFY(f.form->controls().Label12->font().bold());
        QVERIFY(!f.form->controls().Label2->font().bold());
    }

    void tabOrder()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A finished download (in IpMode: Edit4 shown) makes the load and export buttons usable.
        DOWNLOAD_EVENT_LIST(w, QStringList{QStringLiteral("0F0101000000000000ABCDEF11020000")}, QString());
        // The walk starts from Edit4, the last entry of `expected`. Nine Tab presses must
        // therefore go round the whole cycle and land back on it.
        w.controls().Edit4->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().Edit4));
        // The date fields are checked through their inner line edits, which are the widgets that
        // actually take the focus.
        const QList<QWidget *> expected = {w.controls().Button4,           w.controls().edit1, w.controls().RadioButton2,
                                           w.controls().Button2,           w.controls().PlannerDatePicker2->lineEdit(),
                                           w.controls().PlannerDatePicker3->lineEdit(), w.controls().Button5, w.controls().Button6,
                                           w.controls().Edit4};
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The interface list is reached by mouse only.
        QCOMPARE(w.controls().ComboBox1->focusPolicy(), Qt::ClickFocus);
    }

    // Switches to the other mode and back. Both the text typed into Edit4 and the adapter choice
    // must survive the round trip.
    void modeSwitchRoundTrip()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        QString why;
        QVERIFY2(StartUp(f, {DeviceWithAddress("a", "10.0.0.1"), DeviceWithAddress("b", "10.0.0.2")}, {}, &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(w, "10.0.0.2"));

        CLICK_ON(w.controls().RadioButton2);
        QVERIFY(w.controls().RadioButton2->isChecked());
        QVERIFY(!w.controls().Label9->isVisible());
        QVERIFY(!w.controls().ComboBox1->isVisible());
        QVERIFY(w.controls().Label5->isVisible());
        QVERIFY(w.controls().Edit4->isVisible());
        QVERIFY(w.controls().edit1->isVisible());
        QVERIFY(w.controls().Button4->isVisible());
        // This text is checked again after switching back, so hiding Edit4 must not clear it.
        QTest::keyClicks(w.controls().Edit4, "10.1.2.3");

        CLICK_ON(w.controls().RadioButton1);
        QVERIFY(w.controls().RadioButton1->isChecked());
        QVERIFY(w.controls().Label9->isVisible());
        QVERIFY(w.controls().ComboBox1->isVisible());
        QVERIFY(!w.controls().Label5->isVisible());
        QVERIFY(!w.controls().Edit4->isVisible());
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(w.controls().ComboBox1->currentIndex(), 1);
        QCOMPARE(w.SelectedAdapterIndex(), 1);
    }

    // The adapter index follows only picks made by the user. A change made by code leaves it
    // alone.
    void interfacePick()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        QString why;
        QVERIFY2(StartUp(f, {DeviceWithAddress("a", "10.0.0.1"), DeviceWithAddress("b", "10.0.0.2"),
                             DeviceWithAddress("c", "10.0.0.3")},
                         {}, &why),
                 qPrintable(why));
        const int chosen = w.SelectedAdapterIndex();
        QVERIFY(chosen >= 0);
        // With chosen = 0, code sets index 1 and the user later picks 2. The pick therefore
        // differs from both the start value and the code-set value, so a stale value from either
        // fails.
        w.controls().ComboBox1->setCurrentIndex((chosen + 1) % 3);
        QCOMPARE(w.SelectedAdapterIndex(), chosen); // a change from code runs no handler
        // PickFromList drives the drop-down list, which needs the window on screen.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int picked = (chosen + 2) % 3;
        QVERIFY(PickFromList(w.controls().ComboBox1, picked));
        QCOMPARE(w.controls().ComboBox1->currentIndex(), picked);
        QCOMPARE(w.SelectedAdapterIndex(), picked);
        QVERIFY(!w.controls().ComboBox1->isEditable());
    }

    // A null QChar in `taken` means the key is refused. Only 0-9 and A-F pass, a-f are
    // upper-cased, and Backspace (8) goes through. Ctrl+V (22) and the non-ASCII look-alikes are
    // refused like any other character.
    void keyFilterTable_data()
    {
        QTest::addColumn<QChar>("typed");
        QTest::addColumn<QChar>("taken");
        QTest::newRow("0") << QChar('0') << QChar('0');
        QTest::newRow("9") << QChar('9') << QChar('9');
        QTest::newRow("A") << QChar('A') << QChar('A');
        QTest::newRow("F") << QChar('F') << QChar('F');
        QTest::newRow("a") << QChar('a') << QChar('A');
        QTest::newRow("f") << QChar('f') << QChar('F');
        QTest::newRow("backspace") << QChar(8) << QChar(8);
        QTest::newRow("G") << QChar('G') << QChar();
        QTest::newRow("g") << QChar('g') << QChar();
        QTest::newRow("colon") << QChar(':') << QChar();
        QTest::newRow("hyphen") << QChar('-') << QChar();
        QTest::newRow("space") << QChar(' ') << QChar();
        QTest::newRow("ctrl-v") << QChar(22) << QChar();
        QTest::newRow("cyrillic a") << QChar(0x0430) << QChar();
        QTest::newRow("fullwidth A") << QChar(0xFF21) << QChar();
    }
    void keyFilterTable()
    {
        QFETCH(QChar, typed);
        QFETCH(QChar, taken);
        // Edit1KeyPress is static and maps one character, so no window is needed for this table.
        QCOMPARE(TForm1::Edit1KeyPress(typed), taken);
    }

    // Typed as the operator types: into whatever widget has the focus once the MAC field was
    // tabbed to. '\b' is Backspace, '<' Home and '>' Delete.
    void keyFilterTyping_data()
    {
        // Each character of `keys` is one key press; `shown` is the field's text once all are
        // done.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lower case") << "00112233ab01" << "00112233AB01";
        QTest::newRow("mixed case") << "a1B2c3D4e5F6" << "A1B2C3D4E5F6";
        QTest::newRow("junk dropped") << "a1b2:c3 xz" << "A1B2C3";
        QTest::newRow("separators dropped") << "00-11:22 33.ab,01" << "00112233AB01";
        QTest::newRow("not hex letters") << "GHIJKLMNOPQRSTUVWXYZghijkz" << "";
        // The field holds at most 12 hex digits, so the 13th key is dropped and the text is
        // unchanged.
        QTest::newRow("13th refused") << "a1b2c3d4e5f60" << "A1B2C3D4E5F6";
        // "A1B2C", two Backspaces remove C and 2 to leave "A1B", then d adds "D", giving "A1BD".
        QTest::newRow("backspace") << "a1b2c\b\bd" << "A1BD";
        // Backspace after 12 digits frees one slot, so the 7 is accepted and replaces the final 6.
        QTest::newRow("backspace then 12") << "a1b2c3d4e5f6\b7" << "A1B2C3D4E5F7";
        // "A1B2", then Home puts the cursor before A, and Delete removes it, leaving "1B2".
        QTest::newRow("home, delete") << "a1b2<>" << "1B2";
    }
    void keyFilterTyping()
    {
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Button4 has the focus at start; the MAC field is next in the Tab order.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().Button4));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().edit1));
        // Empties the focused field, so `shown` depends only on the keys typed here.
        ClearFocusField(); // whatever the field held at start
        for (QChar c : keys) {
            QWidget *target = QApplication::focusWidget();
            QVERIFY(target);
            // '<' and '>' are refused by the filter anyway, which is what frees them to stand for
            // the editing keys.
            if (c == u'<')
                QTest::keyClick(target, Qt::Key_Home);
            else if (c == u'>')
                QTest::keyClick(target, Qt::Key_Delete);
            else
                QTest::keyClick(target, c.toLatin1());
        }
        QCOMPARE(w.controls().edit1->currentText(), shown);
    }

    // Text committed by an input method (a Cyrillic layout's composer, an on-screen keyboard)
    // follows the same rule; the composition in progress is not touched.
    void keyFilterInputMethod_data()
    {
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lower case") << "ab01" << "AB01";
        QTest::newRow("junk") << "a:b-z 1" << "AB1";
        // Cyrillic letters are dropped even where they look like a and b; only the digits remain.
        QTest::newRow("cyrillic") << QStringLiteral("аб01") << "01";
        // Sixteen hex characters committed at once: only the first 12 are kept.
        QTest::newRow("over 12") << "0123456789abcdef" << "0123456789AB";
    }
    void keyFilterInputMethod()
    {
        QFETCH(QString, commit);
        QFETCH(QString, shown);
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Typing an empty string puts the focus in the MAC field, as the next line waits for, and
        // leaves it empty, so the commit alone decides the text.
        OPERATOR_STEP(TypeInto(w.controls().edit1->lineEdit(), QString()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().edit1));
        // The preedit "x" is a composition in progress, not text. It must neither be filtered into
        // the field nor left in it: no expected value contains an X.
        QInputMethodEvent preedit(QStringLiteral("x"), {});
        QCoreApplication::sendEvent(QApplication::focusWidget(), &preedit);
        // A default event carries an empty preedit, which ends the composition; only its commit
        // string is inserted, through the same filter as typing.
        QInputMethodEvent done;
        done.setCommitString(commit);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &done);
        QCOMPARE(w.controls().edit1->currentText(), shown);
    }

    // The operator types a MAC that is in the list, then picks that entry: the field's text
    // does not change, and the entry's stored address must still be shown.
    void typedThenPicked()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        // Only the third controller has a stored address; the other two are stored as NULL.
        QVERIFY(StartWithControllers(f, {"00112233AB01", "00112233AB02", "00112233AB03"}, {"", "", "C0A80105"}));
        // Start-up selects the first entry of the list.
        QCOMPARE(w.controls().edit1->currentIndex(), 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        CLICK_ON(w.controls().RadioButton2);
        QVERIFY(w.controls().RadioButton2->isChecked());
        OPERATOR_STEP(TypeInto(w.controls().edit1->lineEdit(), QString()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().edit1));
        QTest::keyClicks(QApplication::focusWidget(), "00112233ab03");
        // Typing, not picking: the address is worked out from the MAC itself. Its last three bytes
        // 33 AB 03 read in decimal as 51, 171, 3, shown after 192.
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB03"));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.51.171.3"));

        // Open the list from the keyboard and pick the third entry.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
        QAbstractItemView *list = w.controls().edit1->view();
        QTRY_VERIFY(list->isVisible());
        const QRect row = list->visualRect(list->model()->index(2, 0));
        // The click goes to the centre of the third row in the list's viewport.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_VERIFY(!list->isVisible());
        // The picked entry has the same text as the field, so the text does not change. The index
        // must still move to 2, and Edit4 must switch to the stored C0A80105, i.e. C0 A8 01 05 as
        // 192.168.1.5.
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("00112233AB03"));
        QCOMPARE(w.controls().edit1->currentIndex(), 2);
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.168.1.5"));
    }

    void pasteFilteredCodeNot()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        QVERIFY(ShowWindow(w));
        QLineEdit *le = w.controls().edit1->lineEdit();
        // A paste goes in as typing would: hex digits, up to 12 characters; text set by code
        // is taken as it is.
        QApplication::clipboard()->setText(QStringLiteral("00:11-zz"));
        // The pasted "00:11-zz" loses its separators and the letters z, leaving "0011".
        le->paste();
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("0011"));
        // Empties the field so the second paste is not appended to "0011".
        OPERATOR_STEP(TypeInto(le, QString()));
        QApplication::clipboard()->setText(QStringLiteral("0123456789ABCDEF"));
        le->paste();
        // Sixteen pasted characters are cut to the 12-digit limit.
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("0123456789AB"));
        // setEditText from code bypasses the filter, so "xyz" is kept as is.
        w.controls().edit1->setEditText(QStringLiteral("xyz"));
        QCOMPARE(w.controls().edit1->currentText(), QStringLiteral("xyz"));
    }

    // Each row gives the Edit4 text before and after the MAC field is filled, either by picking
    // entry `pick` or by typing `typed`.
    void showControllerIp_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<int>("pick");      // index picked from the list, -1 for none
        QTest::addColumn<QString>("typed"); // typed into an empty field when pick is -1
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Twelve typed digits with no list entry: 192 then the last three bytes in decimal, 33 AB
        // 01 giving 51.171.1.
        QTest::newRow("typed 12 digits") << QStringList{} << QStringList{} << -1 << "00112233AB01"
                                         << "1.1.1.1" << "192.51.171.1";
        // Eleven digits are too short to derive an address, so Edit4 keeps what was typed before.
        QTest::newRow("typed 11 digits") << QStringList{} << QStringList{} << -1 << "00112233AB0" << "1.1.1.1"
                                         << "1.1.1.1";
        // The picked entry's stored C0A80105 wins over its MAC: 192.168.1.5.
        QTest::newRow("picked, stored ip") << QStringList{"00112233AB01", "001122334455"}
                                           << QStringList{"", "C0A80105"} << 1 << "" << "10.9.9.9"
                                           << "192.168.1.5";
        // A picked entry with no stored address falls back to its MAC, as a typed one does.
        QTest::newRow("picked, no stored ip") << QStringList{"00112233AB01"} << QStringList{""} << 0 << ""
                                              << "10.9.9.9" << "192.51.171.1";
        // No stored address and a ten-digit id: nothing can be derived, so "before" stays.
        QTest::newRow("picked, no ip, short id") << QStringList{"0011223344"} << QStringList{""} << 0 << ""
                                                 << "10.9.9.9" << "10.9.9.9";
        // A stored ip that is not 8 hex digits is never made into an address: the field is emptied
        // and a session by IP names the value in a box.
        QTest::newRow("picked, odd stored ip: no address") << QStringList{"0011223344"} << QStringList{"7F0001"} << 0
                                                           << "" << "10.9.9.9" << "";
        QTest::newRow("picked, second without stored ip") << QStringList{"00112233AB01", "001122334455"}
                                                 << QStringList{"C0A80105", ""} << 1 << "" << "10.9.9.9"
                                                 << "192.51.68.85";
    }
    void showControllerIp()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, ips);
        QFETCH(int, pick);
        QFETCH(QString, typed);
        QFETCH(QString, before);
        QFETCH(QString, after);
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(StartWithControllers(f, ids, ips));
        OPERATOR_STEP(TypeInto(w.controls().edit1->lineEdit(), QString()));
        CLICK_ON(w.controls().RadioButton2); // the rule runs in IpMode too, over typed text
        QVERIFY(w.controls().RadioButton2->isChecked());
        // Edit4 is filled first, so rows where no address is derived show this text unchanged.
        OPERATOR_STEP(TypeInto(w.controls().Edit4, before));
        if (pick >= 0) {
            OPERATOR_STEP(PickEntry(w.controls().edit1, w.controls().edit1->findText(ids.at(pick)))); // start-up lists them in its own order
        } else {
            OPERATOR_STEP(TypeInto(w.controls().edit1->lineEdit(), typed));
        }
        QCOMPARE(w.controls().Edit4->text(), after);
    }

    // After a pick, typing a different MAC must stop using the picked entry's stored address.
    void typingOverPickedController()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        QVERIFY(StartWithControllers(f, {"001122334455"}, {"C0A80105"}));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        OPERATOR_STEP(TypeInto(w.controls().edit1->lineEdit(), QString()));
        // PickFromList selects entry 0 through the list as the user would, so its stored C0A80105
        // is shown.
        QVERIFY(PickFromList(w.controls().edit1, 0));
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.168.1.5"));
        // Another MAC typed over the picked one: its own address, not the picked controller's.
        OPERATOR_STEP(TypeInto(w.controls().edit1->lineEdit(), QStringLiteral("00112233AB01")));
        // The address now comes from the typed MAC, whose bytes 33 AB 01 give 192.51.171.1.
        QCOMPARE(w.controls().Edit4->text(), QStringLiteral("192.51.171.1"));
    }
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestMainWindow)
#include "tst_main_window.moc"
