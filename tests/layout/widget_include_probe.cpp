// Built only by the widget_guard test, with the settings of the libraries beside app/: it
// must not compile. If it does, a widget include outside app/ would go unnoticed.
#include <QtWidgets/QMessageBox>

int widgetGuardProbe()
{
    return 0;
}
