#pragma once
// The message boxes, and the one wrapper through which every window handler runs so that
// no exception ever crosses the Qt event loop.
#include "base/movrel_error.h"

#include <QString>

class QWidget;

// Information box: no icon, the application title as caption, one OK button; modal.
void ShowInfo(QWidget *parent, const QString &text);
// Error box: caption "Ошибка", error icon, one OK button; modal.
void ShowError(QWidget *parent, const QString &text);
// The same with what was tried and why it failed as the box's details («Подробности»);
// text and details also go to stderr.
void ShowError(QWidget *parent, const QString &text, const QString &detail);
// The generic error report: the error's text (plus "." when its last character sorts
// after "."), the application title as caption, an error icon; a detail as the box's
// details, and then both to stderr as well.
void ShowErrorReport(QWidget *parent, const QString &text, const QString &detail = QString());

// Runs a handler body; an escaping error ends the handler and is shown by the generic report.
template <class F>
void RunHandler(QWidget *parent, F &&body)
{
    try {
        body();
    } catch (const MovrelError &e) {
        ShowErrorReport(parent, e.text(), e.detail());
    } catch (const std::exception &e) {
        ShowErrorReport(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorReport(parent, QStringLiteral("Unknown error"));
    }
}
