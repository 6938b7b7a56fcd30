#include "support/window_close.h"
#include "support/form_fixture.h"

#include <QWindow>

bool CloseWindow(TForm1 &f)
{
    if (!ShowWindow(f))
        return false;
    // The top-level window's close goes to the window system and comes back as the same
    // close event the title bar's button produces.
    QWindow *window = f.windowHandle();
    if (!window)
        return false;
    return window->close() && !f.isVisible();
}
