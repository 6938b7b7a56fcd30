// The period fields: may be empty, show a date only, read back as that date at 00:00,
// and anything unreadable reads as the zero date.
#include "base/zero_date_time.h"
#include "app/date_field.h"
#include "support/time_zone_scope.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <ctime>

class TestDateField : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a locale and the text the field must show for 22 April 2015 in that locale's
    // short form, with a four-digit year even where the form has two.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ru_RU") << "ru_RU" << "22.04.2015";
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
        // The time 13:45:10 goes in, and the checks below expect the same day at 00:00, so the
        // field keeps the date only.
        field.setDateTime(QDateTime(QDate(2015, 4, 22), QTime(13, 45, 10)));
        QCOMPARE(field.text(), shown);
        QCOMPARE(field.dateTime(), QDateTime(QDate(2015, 4, 22), QTime(0, 0)));
        // A date far from the 1900s keeps its century.
        field.setDateTime(QDateTime(QDate(2029, 12, 31), QTime(23, 59, 59)));
        QCOMPARE(field.dateTime(), QDateTime(QDate(2029, 12, 31), QTime(0, 0)));
    }

    // Texts that the Russian form cannot read: blanks, a word, 31 April (April has 30 days) and a
    // date without its year.
    void readsAsZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
        QTest::newRow("words") << "вчера";
        QTest::newRow("no such day") << "31.04.2015";
        QTest::newRow("half a date") << "22.04";
    }
    void readsAsZero()
    {
        QFETCH(QString, text);
        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        field.setText(text);
        QCOMPARE(field.dateTime(), ZeroDateTime());
        // ZeroDateTime must also compare earlier than 2000-01-01, not only equal itself.
        QVERIFY(field.dateTime() < QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    }

    // Blanks on either side are dropped before the text is read, so 01.02.2016 is still 1
    // February.
    void blanksAroundIgnored()
    {
        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        field.setText(QStringLiteral("  01.02.2016 "));
        QCOMPARE(field.dateTime(), QDateTime(QDate(2016, 2, 1), QTime(0, 0)));
    }

    // No locale is set here, so only a non-empty text is checked. Setting the zero date must empty
    // the field rather than show some date.
    void zeroEmpties()
    {
        DateField field;
        field.setDateTime(QDateTime(QDate(2015, 4, 22), QTime(1, 2, 3)));
        QVERIFY(!field.text().isEmpty());
        field.setDateTime(ZeroDateTime());
        QVERIFY(field.text().isEmpty());
    }

    // The button named dateButton opens the calendar on the field's date and in the field's
    // locale. A pick must close it at once and write the date as dd.MM.yyyy.
    void calendarPickCloses()
    {
        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        field.resize(81, 21);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setDateTime(QDateTime(QDate(2015, 4, 22), QTime(0, 0)));
        QTest::mouseClick(field.findChild<QToolButton *>("dateButton"), Qt::LeftButton);
        QCalendarWidget *cal = field.calendar();
        QTRY_VERIFY(cal->isVisible());
        QCOMPARE(cal->selectedDate(), QDate(2015, 4, 22));
        QCOMPARE(cal->locale().language(), QLocale::Russian);
        // The pick is made by emitting the calendar's clicked signal, with no cell clicked.
        emit cal->clicked(QDate(2015, 5, 9));
        // QVERIFY, not QTRY_VERIFY: the calendar must already be hidden once the signal returns.
        QVERIFY(!cal->isVisible());
        QCOMPARE(field.text(), QStringLiteral("09.05.2015"));
        QCOMPARE(field.dateTime(), QDateTime(QDate(2015, 5, 9), QTime(0, 0)));
    }

    // Dates as an operator types them into the field, read in the Russian short forms
    // whatever the system's own form, and in the system's form too.
    void typedForms_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("date");
        const QDate may1(2015, 5, 1), apr22(2015, 4, 22);
        // The same Russian forms are tried under en_US, which shows that they are read whatever
        // the display locale.
        for (const char *l : {"ru_RU", "en_US"}) {
            QTest::addRow("%s 1.5.2015", l) << l << "1.5.2015" << may1;
            QTest::addRow("%s 01.05.2015", l) << l << "01.05.2015" << may1;
            QTest::addRow("%s 01.05.15", l) << l << "01.05.15" << may1;
            QTest::addRow("%s 22.4.2015", l) << l << "22.4.2015" << apr22;
            QTest::addRow("%s 22.04.15", l) << l << "22.04.15" << apr22;
            // A two-digit year falls in the window around the current year, so 99 means 1999 for
            // any current year from 2050 to 2098.
            QTest::addRow("%s 1.5.99", l) << l << "1.5.99" << QDate(1999, 5, 1);
            QTest::addRow("%s 29.02.16", l) << l << "29.02.16" << QDate(2016, 2, 29);
            // 2015 is not a leap year, so 29 February reads as no date, while 29.02.16 is a valid
            // date.
            QTest::addRow("%s 29.02.15", l) << l << "29.02.15" << QDate();
            QTest::addRow("%s 32.01.2015", l) << l << "32.01.2015" << QDate();
            QTest::addRow("%s 1.13.2015", l) << l << "1.13.2015" << QDate();
            // A three-digit year and commas as separators are both refused.
            QTest::addRow("%s 1.5.015", l) << l << "1.5.015" << QDate();
            QTest::addRow("%s 1,5,2015", l) << l << "1,5,2015" << QDate();
        }
        // en_US also reads its own month-first form, so 4/22/2015 is 22 April.
        QTest::newRow("en_US own form") << "en_US" << "4/22/2015" << apr22;
        QTest::newRow("de_DE own form") << "de_DE" << "22.04.2015" << apr22;
    }
    // The text is typed key by key into the focused line edit, as an operator would type it. The
    // field must keep the text exactly as typed, be unreadable exactly when no date came out, and
    // read as the zero date in that case.
    void typedForms()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QDate, date);
        DateField field;
        field.setDisplayLocale(QLocale(locale));
        field.resize(81, 21);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setFocus();
        // The keys go to whatever widget has focus, so the test first waits until focus reaches
        // the inner line edit.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field.lineEdit()));
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QCOMPARE(field.text(), typed);
        QCOMPARE(field.date(), date);
        QCOMPARE(field.isUnreadable(), !date.isValid());
        QCOMPARE(field.dateTime(), date.isValid() ? QDateTime(date, QTime(0, 0)) : ZeroDateTime());
    }

    // An empty or blank field has no date, yet it is not unreadable. This keeps an empty field
    // apart from a bad entry.
    void emptyIsNotUnreadable()
    {
        DateField field;
        field.setText(QString());
        QVERIFY(!field.isUnreadable());
        field.setText(QStringLiteral("   "));
        QVERIFY(!field.isUnreadable());
        QVERIFY(!field.date().isValid());
    }

    // A two-digit year is the one within 50 years back and 49 ahead of the current year.
    void centuryWindow_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("year");
        // In 2026 the window runs from 1976 to 2075: 76 gives 1976, and 75 gives 2075.
        QTest::newRow("2026: 76") << QDate(2026, 12, 13) << "1.1.76" << 1976;
        QTest::newRow("2026: 75") << QDate(2026, 12, 13) << "1.1.75" << 2075;
        QTest::newRow("2026: 00") << QDate(2026, 12, 13) << "1.1.00" << 2000;
        QTest::newRow("2015: 65") << QDate(2015, 1, 1) << "1.1.65" << 1965;
        QTest::newRow("2015: 64") << QDate(2015, 1, 1) << "1.1.64" << 2064;
        // In 2080 the window runs from 2030 to 2129, so 29 gives 2129 and 30 gives 2030.
        QTest::newRow("2080: 29") << QDate(2080, 6, 1) << "1.1.29" << 2129;
        QTest::newRow("2080: 30") << QDate(2080, 6, 1) << "1.1.30" << 2030;
    }
    void centuryWindow()
    {
        QFETCH(QDate, today);
        QFETCH(QString, typed);
        QFETCH(int, year);
        const QLocale ru(QLocale::Russian, QLocale::Russia);
        // Today is passed in, so the window can be checked against fixed years instead of the
        // clock.
        QCOMPARE(ParseFieldDate(typed, ru, FourDigitYearShortFormat(ru), today), QDate(year, 1, 1));
    }

    // Days whose midnight, or a time of which, the local clock skips: the field shows and
    // reads back the day, whether set from an event time or picked in the calendar.
    void daylightSavingGaps_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("local");
        // Both dates are tried under both zones, so each zone gets one day its clock skips and one
        // it does not.
        for (const char *zone : {"Europe/Berlin", "America/Santiago"}) {
            QTest::addRow("%s, 2015-03-29 02:30 (Berlin skips 02:00-03:00)", zone)
                << QByteArray(zone) << QDateTime(QDate(2015, 3, 29), QTime(2, 30));
            QTest::addRow("%s, 2016-08-14 00:00 (Santiago skips 00:00-01:00)", zone)
                << QByteArray(zone) << QDateTime(QDate(2016, 8, 14), QTime(0, 0));
        }
    }
    void daylightSavingGaps()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, local);
        // The test is skipped where the zone's file is missing under /usr/share/zoneinfo.
        if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
            QSKIP("time zone data not installed (package tzdata)");
        const TimeZoneScope timeZone(zone);
        // Made again under the zone: the same wall-clock fields, as an event time gives them.
        const QDateTime wall(local.date(), local.time(), Qt::LocalTime);
        const QDate day = local.date();
        // The expected text comes from the day alone, so a date pushed to a neighbouring day by
        // the gap fails the check.
        const QString shown = day.toString(QStringLiteral("dd.MM.yyyy"));

        DateField field;
        field.setDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
        field.setDateTime(wall);
        QCOMPARE(field.text(), shown);
        QCOMPARE(field.date(), day);

        // The operator types the day before, opens the calendar, steps one day on and picks it.
        field.resize(81, 21);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // The field is emptied first, so the typed day replaces the date set above instead of
        // adding to it.
        field.setText(QString());
        field.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field.lineEdit()));
        // The field gets the day before. In the calendar, Right then steps onto the gap day and
        // Return picks it.
        QTest::keyClicks(QApplication::focusWidget(), day.addDays(-1).toString(QStringLiteral("dd.MM.yyyy")));
        QTest::mouseClick(field.findChild<QToolButton *>("dateButton"), Qt::LeftButton);
        QCalendarWidget *cal = field.calendar();
        QTRY_VERIFY(cal->isVisible());
        // The arrow and Return keys go to the focus widget, so the test waits until focus is
        // inside the calendar.
        QTRY_VERIFY(QApplication::focusWidget() && cal->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!cal->isVisible());
        QCOMPARE(field.text(), shown);
        QCOMPARE(field.date(), day);
        QVERIFY(!field.isUnreadable());
    }
};

QTEST_MAIN(TestDateField)
#include "tst_date_field.moc"
