// The window for keyboard and screen-reader users: every control has a name, captions are
// linked to what they caption, and the date pickers open from the keyboard.
#include "app/date_field.h"
#include "app/tform1.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/time_zone_scope.h"

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <ctime>

namespace {
// Returns the name a screen reader would read through the widget's accessibility interface, or an
// empty string when no interface is found.
QString AccessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

class TestWindowAccess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // As the program does on a machine left in the C locale.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    // Each row gives an objectName in the form and the accessible name expected for that control.
    void fieldNames_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("ComboBox1") << "ComboBox1" << "Сетевой интерфейс";
        QTest::newRow("edit1") << "edit1" << "MAC";
        QTest::newRow("Edit4") << "Edit4" << "IP";
        QTest::newRow("PlannerDatePicker2") << "PlannerDatePicker2" << "Начальная дата";
        QTest::newRow("PlannerDatePicker3") << "PlannerDatePicker3" << "Конечная дата";
        QTest::newRow("ProgressBar1") << "ProgressBar1" << "Чтение памяти контроллера";
        QTest::newRow("ProgressBar2") << "ProgressBar2" << "Проверка записей";
        QTest::newRow("ProgressBar3") << "ProgressBar3" << "Загрузка событий в БД";
        QTest::newRow("Button2") << "Button2" << "Начать загрузку событий из контроллера";
        QTest::newRow("RadioButton2") << "RadioButton2" << "по IP-адресу";
        QTest::newRow("LabelStatus") << "LabelStatus" << "Состояние";
    }
    void fieldNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        FormFixture f;
        // findChild searches the whole widget tree by objectName. If no widget has that name, the
        // test fails and prints the missing control's name.
        auto *w = f.form->findChild<QWidget *>(control);
        QVERIFY2(w, qPrintable(control));
        QCOMPARE(AccessibleName(w), name);
        // What takes the focus inside a composite field carries the same name.
        if (auto *date = qobject_cast<DateField *>(w))
            QCOMPARE(AccessibleName(date->lineEdit()), name);
        // Only an editable combo box has a line edit that takes the focus, so a non-editable one
        // is checked only by its own name.
        if (auto *combo = qobject_cast<QComboBox *>(w); combo && combo->isEditable())
            QCOMPARE(AccessibleName(combo->lineEdit()), name);
    }

    // Every control the operator can meet, hidden ones included, has a name.
    void everyControlNamed()
    {
        FormFixture f;
        const QList<QWidget *> controls = f.form->findChildren<QWidget *>();
        int checked = 0;
        for (QWidget *w : controls) {
            // Only labels, buttons, combo boxes, line edits, progress bars and date fields are
            // checked. Containers and layout widgets may have no name.
            if (!(qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)
                  || qobject_cast<QLineEdit *>(w) || qobject_cast<QProgressBar *>(w) || qobject_cast<DateField *>(w)))
                continue;
            // Widgets whose top-level window is not the form, such as the parts of the calendar
            // popup, are skipped.
            if (w->window() != f.form.get())
                continue; // the calendar popup's own parts
            ++checked;
            // trimmed() makes a name made only of spaces count as missing. The message gives both
            // the objectName and the class name of the unnamed widget.
            QVERIFY2(!AccessibleName(w).trimmed().isEmpty(),
                     qPrintable(QStringLiteral("%1 (%2) has no accessible name").arg(w->objectName(), w->metaObject()->className())));
        }
        // The lower bound of 25 stops the test from passing with nothing checked, for example if
        // the type filter stopped matching the form's controls.
        QVERIFY(checked >= 25);
    }

    // Each row pairs a caption label with the control it captions. The three counters are labels
    // themselves, captioned by other labels.
    void captionsLinked_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("control");
        QTest::newRow("events counter") << "Label2" << "Label7";
        QTest::newRow("duplicates counter") << "Label8" << "Label12";
        QTest::newRow("loaded counter") << "Label10" << "Label11";
        QTest::newRow("interface") << "Label9" << "ComboBox1";
        QTest::newRow("MAC") << "Label1" << "edit1";
        QTest::newRow("IP") << "Label5" << "Edit4";
        QTest::newRow("start date") << "Label4" << "PlannerDatePicker2";
        QTest::newRow("end date") << "Label6" << "PlannerDatePicker3";
    }
    void captionsLinked()
    {
        QFETCH(QString, caption);
        QFETCH(QString, control);
        FormFixture f;
        auto *label = f.form->findChild<QLabel *>(caption);
        auto *target = f.form->findChild<QWidget *>(control);
        QVERIFY(label && target);
        QCOMPARE(label->buddy(), target);
        // A screen reader finds the caption from the control and the control from the caption.
        QAccessibleInterface *labelIface = QAccessible::queryAccessibleInterface(label);
        QAccessibleInterface *targetIface = QAccessible::queryAccessibleInterface(target);
        bool labelled = false;
        for (const auto &rel : labelIface->relations(QAccessible::Labelled))
            labelled = labelled || rel.first->object() == target;
        QVERIFY(labelled);
        bool labelOf = false;
        for (const auto &rel : targetIface->relations(QAccessible::Label))
            labelOf = labelOf || rel.first->object() == label;
        QVERIFY(labelOf);
        // A counter still reads its number.
        if (qobject_cast<QLabel *>(target))
            QCOMPARE(AccessibleName(target), QStringLiteral("0"));
    }

    // The operator tabs into a date field, types a date, opens the calendar with F4 or
    // Alt+Down, moves a day with the arrow keys and takes it with Enter.
    void datePickerOpensFromKeyboard_data()
    {
        // Two time zones × two date fields × two opening keys (F4 and Alt+Down) give eight rows.
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("field");
        for (const char *tz : {"Europe/Berlin", "America/Santiago"}) {
            for (int field : {2, 3}) {
                QTest::addRow("%s F4 field %d", tz, field) << QByteArray(tz) << int(Qt::Key_F4) << int(Qt::NoModifier) << field;
                QTest::addRow("%s Alt+Down field %d", tz, field)
                    << QByteArray(tz) << int(Qt::Key_Down) << int(Qt::AltModifier) << field;
            }
        }
    }
    void datePickerOpensFromKeyboard()
    {
        QFETCH(QByteArray, tz);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, field);
        // The zone object lives until the end of the function, so the local-time QDateTime
        // compared below is built while the row's zone applies.
        TimeZoneScope zone(tz);
        // The answerer collects any message box raised during the test, and the test ends by
        // requiring that none appeared.
        ModalAnswerer answerer;
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        DateField *date = field == 2 ? w.controls().PlannerDatePicker2 : w.controls().PlannerDatePicker3;

        // Tab from Button2 to the field, as the operator does.
        w.controls().Button2->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().Button2));
        // Field 2 takes one Tab and field 3 takes two, so the check that follows also proves the
        // tab order Button2, PlannerDatePicker2, PlannerDatePicker3.
        for (int i = 2; i <= field; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(date->lineEdit()));
        QTest::keyClicks(QApplication::focusWidget(), "22.04.2015");

        QVERIFY(!date->calendar()->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The popup may appear only after the key event has been handled, so the check is retried
        // until it passes or times out.
        QTRY_VERIFY(date->calendar()->isVisible());
        QCOMPARE(date->calendar()->selectedDate(), QDate(2015, 4, 22));
        // The focus has to be inside the calendar for the arrow and Enter keys that follow to go
        // to it and not to the line edit.
        QVERIFY(date->calendar()->isAncestorOf(QApplication::focusWidget()));

        // Right moves the selection one day forward, from 22 April to 23 April 2015, and Return
        // takes that date.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!date->calendar()->isVisible());
        QCOMPARE(date->text(), QStringLiteral("23.04.2015"));
        // The chosen date becomes local midnight in the row's time zone.
        QCOMPARE(date->dateTime(), QDateTime(QDate(2015, 4, 23), QTime(0, 0)));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(date->lineEdit()));

        // Escape closes it again and leaves the date as it was.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(date->calendar()->isVisible());
        // Right would move the selection to 24 April, but Escape drops that change, so the text
        // stays at 23.04.2015.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!date->calendar()->isVisible());
        QCOMPARE(date->text(), QStringLiteral("23.04.2015"));
        QVERIFY(answerer.boxes.isEmpty());
    }

    // Other keys still reach the text: Down alone and Alt+F4-like chords do not open it.
    void otherKeysDoNotOpen()
    {
        FormFixture f;
        TForm1 &w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.controls().PlannerDatePicker2->lineEdit()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().PlannerDatePicker2->lineEdit()));
        // Down alone, Shift+F4 and Ctrl+Down are each one modifier or key away from the opening
        // chords, and none of them may open the popup.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::ControlModifier);
        // The short wait gives a popup that was wrongly opened time to show before the check.
        QTest::qWait(50);
        QVERIFY(!w.controls().PlannerDatePicker2->calendar()->isVisible());
        QTest::keyClicks(QApplication::focusWidget(), "1.5.2015");
        // The whole text is compared, so the field holds only the typed characters: none of the
        // earlier keys added text to it.
        QCOMPARE(w.controls().PlannerDatePicker2->text(), QStringLiteral("1.5.2015"));
    }
};

// QTEST_MAIN creates the application and runs every private slot of the class as a test function.
QTEST_MAIN(TestWindowAccess)
#include "tst_window_access.moc"
