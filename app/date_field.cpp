/*
 * Implements a date field that may be empty: a line edit holding the date as text, with a popup
 * calendar. The text is the only state: date() and dateTime() parse it anew each time through
 * ParseFieldDate, which tries the dotted day.month.year form before the locale's short format kept
 * in m_format. setDate writes in that format, so a locale change first reads the date under the
 * old format and then rewrites it. The zero date-time stands for an empty field in both
 * directions.
 */
#include "app/date_field.h"
#include "base/zero_date_time.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>

QString FourDigitYearShortFormat(const QLocale &locale)
{
    QString f = locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year reads back as 19yy: widen any run of y's to exactly four.
    static const QRegularExpression years(QStringLiteral("y+"));
    // Example: "dd.MM.yy" becomes "dd.MM.yyyy"; "M/d/yyyy" stays as it is.
    f.replace(years, QStringLiteral("yyyy"));
    return f;
}

QDate ParseFieldDate(const QString &text, const QLocale &locale, const QString &format, const QDate &today)
{
    // The century window: a two-digit year lies within 50 years back and 49 ahead of today's.
    const auto widen = [&today](int year) {
        // Example for 2024: base is 1974, so "85" gives 1985, while "30" gives 1930, which is
        // below base and so becomes 2030; years run from 1974 to 2073.
        const int base = today.year() - 50;
        year += base / 100 * 100;
        return year < base ? year + 100 : year;
    };
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QDate();
    // Day, month, year apart by dots, whatever the system's own form is.
    static const QRegularExpression russian(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2}|\\d{4})$"));
    // The dotted form is tried first, so in a locale with M/d/yyyy "01.02.2024" still reads as 1
    // February.
    const QRegularExpressionMatch m = russian.match(t);
    if (m.hasMatch()) {
        const int year = m.captured(3).toInt();
        // Out-of-range parts such as 31.02.2024 make an invalid date, which reads as unreadable
        // text.
        return QDate(m.capturedLength(3) == 2 ? widen(year) : year, m.captured(2).toInt(), m.captured(1).toInt());
    }
    return locale.toDate(t, format);
}

DateField::DateField(QWidget *parent)
    : QWidget(parent),
      m_edit(new QLineEdit(this)),
      m_button(new QToolButton(this)),
      m_calendar(new QCalendarWidget(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_edit->setObjectName(QStringLiteral("dateText"));
    m_button->setObjectName(QStringLiteral("dateButton"));
    m_button->setArrowType(Qt::DownArrow);
    // The button takes no focus, so a click leaves the caret in the edit.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setFixedWidth(16);
    m_button->setAccessibleName(QStringLiteral("Открыть календарь"));
    layout->addWidget(m_edit);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);

    // As a popup, the calendar shows as its own top-level window and closes on a click outside it.
    m_calendar->setWindowFlags(Qt::Popup);
    m_calendar->setObjectName(QStringLiteral("dateCalendar"));
    m_calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setGridVisible(true);
    m_calendar->hide();

    // Sets m_locale and m_format before anything is read or shown; the field is still empty, so
    // nothing is rewritten.
    setDisplayLocale(QLocale());

    connect(m_button, &QToolButton::clicked, this, &DateField::showCalendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DateField::pick);
    connect(m_calendar, &QCalendarWidget::activated, this, &DateField::pick);
}

void DateField::setDisplayLocale(const QLocale &locale)
{
    // Read under the old format before it is replaced; unreadable text is left as typed.
    const QDate current = date();
    m_locale = locale;
    m_format = FourDigitYearShortFormat(locale);
    if (current.isValid())
        setDate(current);
}

void DateField::setDateTime(const QDateTime &value)
{
    // A local time inside a daylight-saving gap makes an invalid date-time whose date is
    // still the day the operator expects.
    setDate(value == ZeroDateTime() ? QDate() : value.date());
}

void DateField::setDate(const QDate &date)
{
    if (!date.isValid() || date == ZeroDateTime().date())
        m_edit->clear();
    else
        m_edit->setText(m_locale.toString(date, m_format));
}

QDate DateField::date() const
{
    return ParseFieldDate(m_edit->text(), m_locale, m_format);
}

bool DateField::isUnreadable() const
{
    return !m_edit->text().trimmed().isEmpty() && !date().isValid();
}

QDateTime DateField::dateTime() const
{
    const QDate d = date();
    if (!d.isValid())
        return ZeroDateTime();
    return QDateTime(d, QTime(0, 0), Qt::LocalTime);
}

QString DateField::text() const
{
    return m_edit->text();
}

void DateField::setText(const QString &text)
{
    m_edit->setText(text);
}

void DateField::showCalendar()
{
    const QDate current = date();
    // An empty or unreadable field opens the calendar on today.
    m_calendar->setSelectedDate(current.isValid() ? current : QDate::currentDate());
    m_calendar->adjustSize();
    QPoint below = mapToGlobal(QPoint(0, height()));
    if (const QScreen *s = screen()) {
        const QRect avail = s->availableGeometry();
        // The calendar opens above the field when there is no room below, and is pushed left to
        // stay within the screen's right edge.
        if (below.y() + m_calendar->height() > avail.bottom())
            below.setY(mapToGlobal(QPoint(0, 0)).y() - m_calendar->height());
        below.setX(std::min(below.x(), avail.right() - m_calendar->width()));
    }
    m_calendar->move(below);
    m_calendar->show();
    m_calendar->setFocus();
}

// F4 and Alt+Down open the calendar from the keyboard, as in a Windows date picker.
bool DateField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped, so Alt with the keypad's Down arrow works too.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_F4 && mods == Qt::NoModifier)
            || (key->key() == Qt::Key_Down && mods == Qt::AltModifier)) {
            showCalendar();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DateField::pick(const QDate &date)
{
    setDate(date); // a day whose midnight the clock skips is a day all the same
    m_calendar->hide();
    m_edit->setFocus();
}
