#include "app/message_boxes.h"
#include "base/program_names.h"

#include <QMessageBox>
#include <cstdio>

namespace {
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
             const QString &detail = QString())
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    if (!detail.isEmpty()) {
        // The engine's or the system's words, for whoever looks into it: behind the box's
        // details button, and in the program's output where a launcher or a log keeps it.
        box.setDetailedText(detail);
        std::fprintf(stderr, "%s\n%s\n", qUtf8Printable(text), qUtf8Printable(detail));
        std::fflush(stderr);
    }
    box.setWindowModality(Qt::ApplicationModal);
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

void ShowErrorReport(QWidget *parent, const QString &text, const QString &detail)
{
    showBox(parent, QMessageBox::Critical, ApplicationTitle(), ErrorReportText(text), detail);
}
