/*
 * Shows modal message boxes with one OK button through a shared helper, and gives the generic
 * report's text a final full stop when needed.
 */
#include "app/errors.h"
#include "app/app_globals.h"

#include <QMessageBox>

namespace {
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
             const QString &detail = QString())
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.setWindowModality(Qt::ApplicationModal);
    // exec blocks until the box is closed.
    box.exec();
}
} // namespace

void ShowInfo(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::NoIcon, ApplicationTitle(), text);
}

void ShowError(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Critical, QStringLiteral("Ошибка"), text);
}

void ShowError(QWidget *parent, const QString &text, const QString &detail)
{
    showBox(parent, QMessageBox::Critical, QStringLiteral("Ошибка"), text, detail);
}

QString ErrorReportText(const QString &text)
{
    // Compares code units: "Сбой" ends above "." and gets one; "Готово!" or "(1)" end below it and
    // are left alone.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void ShowErrorReport(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Critical, ApplicationTitle(), ErrorReportText(text));
}
