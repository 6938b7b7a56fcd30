#pragma once
// A date field that may be empty: a line edit with a drop-down month calendar.
// QDateEdit cannot be emptied, and the operator needs to clear a period bound.
#include <QDateTime>
#include <QLocale>
#include <QWidget>

class QLineEdit;
class QToolButton;
class QCalendarWidget;

class DateField : public QWidget {
    Q_OBJECT
public:
    explicit DateField(QWidget *parent = nullptr);

    // Shows the date of `value`; the zero date-time (or one without a date) empties the field.
    // A local time that the clock skips (a daylight-saving gap) still shows its date.
    void setDateTime(const QDateTime &value);
    // Shows `date`; an invalid date or the zero date's day empties the field.
    void setDate(const QDate &date);
    // The date shown at 00:00:00, or the zero date-time for an empty or unreadable text.
    QDateTime dateTime() const;
    // The date shown, or an invalid date for an empty or unreadable text.
    QDate date() const;
    // True when the field holds text that reads as no date.
    bool isUnreadable() const;

    QString text() const;
    void setText(const QString &text);

    void setDisplayLocale(const QLocale &locale);

    QLineEdit *lineEdit() const { return m_edit; }
    QCalendarWidget *calendar() const { return m_calendar; }
    void showCalendar();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pick(const QDate &date);

    QLineEdit *m_edit;
    QToolButton *m_button;
    QCalendarWidget *m_calendar;
    QLocale m_locale;
    QString m_format; // the system's short date form with a four-digit year, e.g. dd.MM.yyyy or M/d/yyyy

};

// The locale's short date format with a two-digit year widened to four digits.
QString FourDigitYearShortFormat(const QLocale &locale);

// Reads a typed date: the locale's short form with a four-digit year (`format`), or the
// Russian forms d.M.yyyy, dd.MM.yyyy and dd.MM.yy. A two-digit year lies within 50 years
// before or 49 after `today`'s year. Blanks around the text are ignored. Invalid when
// the text is no date.
QDate ParseFieldDate(const QString &text, const QLocale &locale, const QString &format,
                     const QDate &today = QDate::currentDate());
