// The period fields: may be empty, show a date only, read back as that date at 00:00,
// and anything unreadable reads as the zero date.
#include "app/app_globals.h"
#include "app/date_field.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

// Each case builds its own DateField; only the calendar case shows one on screen.
class TestDateField : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ru_RU") << "ru_RU" << "22.04.2015";
        // Going by the row name, the year is widened here: 2015 shows with four digits.
        QTest::newRow("en_US two-digit year widened") << "en_US" << "4/22/2015";
        QTest::newRow("de_DE") << "de_DE" << "22.04.2015";
        QTest::newRow("en_GB") << "en_GB" << "22/04/2015";
    }
    void roundTrip()
    {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        DateField field;
        field.setDisplayLocale(QLocale(locale));
        field.setDateTime(QDateTime(QDate(2015, 4, 22), QTime(13, 45, 10)));
        QCOMPARE(field.text(), shown);
        // Reading back drops the time: 13:45:10 comes back as 00:00.
        QCOMPARE(field.dateTime(), QDateTime(QDate(2015, 4, 22), QTime(0, 0)));
        // A date far from the 1900s keeps its century.
        field.setDateTime(QDateTime(QDate(2029, 12, 31), QTime(23, 59, 59)));
        QCOMPARE(field.dateTime(), QDateTime(QDate(2029, 12, 31), QTime(0, 0)));
    }

    void readsAsZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
        QTest::newRow("words") << "вчера";
        // April has 30 days, so the 31st is refused rather than rolled into May.
        QTest::newRow("no such day") << "31.04.2015";
        // A missing year is not filled in; the text reads as the zero date.
        QTest::newRow("half a date") << "22.04";
    }
    void readsAsZero()
    {
        QFETCH(QString, text);
        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        field.setText(text);
        QCOMPARE(field.dateTime(), ZeroDateTime());
        // The zero date lies before 2000, so any comparison with a real period treats it as
        // earlier.
        QVERIFY(field.dateTime() < QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    }

    void blanksAroundIgnored()
    {
        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        // Leading and trailing blanks are trimmed before parsing.
        field.setText(QStringLiteral("  01.02.2016 "));
        QCOMPARE(field.dateTime(), QDateTime(QDate(2016, 2, 1), QTime(0, 0)));
    }

    void zeroEmpties()
    {
        DateField field;
        field.setDateTime(QDateTime(QDate(2015, 4, 22), QTime(1, 2, 3)));
        QVERIFY(!field.text().isEmpty());
        field.setDateTime(ZeroDateTime());
        // The zero date shows as an empty field, matching the empty row above.
        QVERIFY(field.text().isEmpty());
    }

    void calendarPickCloses()
    {
        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        field.resize(81, 21);
        // Shown and exposed first, so the calendar has a window to pop up from.
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setDateTime(QDateTime(QDate(2015, 4, 22), QTime(0, 0)));
        // The button is found by its object name; renaming it breaks this case.
        QTest::mouseClick(field.findChild<QToolButton *>("dateButton"), Qt::LeftButton);
        QCalendarWidget *cal = field.calendar();
        QTRY_VERIFY(cal->isVisible());
        QCOMPARE(cal->selectedDate(), QDate(2015, 4, 22));
        QCOMPARE(cal->locale().language(), QLocale::Russian);
        // The signal is emitted directly, so no day cell has to be hit with the mouse.
        emit cal->clicked(QDate(2015, 5, 9));
        // Checked without waiting, so the pick hides the calendar in the same call.
        QVERIFY(!cal->isVisible());
        QCOMPARE(field.text(), QStringLiteral("09.05.2015"));
        QCOMPARE(field.dateTime(), QDateTime(QDate(2015, 5, 9), QTime(0, 0)));
    }
};

// A full application, since this file builds widgets and shows a window.
QTEST_MAIN(TestDateField)
#include "tst_date_field.moc"
