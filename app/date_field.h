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

    // Shows the date of `value`; the zero date-time (or an invalid one) empties the field.
    void setDateTime(const QDateTime &value);
    // The date shown at 00:00:00, or the zero date-time for an empty or unreadable text.
    QDateTime dateTime() const;

    QString text() const;
    void setText(const QString &text);

    // The system's short date form with a four-digit year, e.g. dd.MM.yyyy or M/d/yyyy.
    QString displayFormat() const { return m_format; }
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
    QString m_format;
};

// The locale's short date format with a two-digit year widened to four digits.
QString FourDigitYearShortFormat(const QLocale &locale);
