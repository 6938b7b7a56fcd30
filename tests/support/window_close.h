#pragma once
// The window closed as the operator closes it: the close button of its title bar.
#include "app/tform1.h"

// Shows the window when it is not on screen yet (as the program does after start-up) and
// closes it through the window system, which delivers the close the title bar's button
// sends: the window's own rules apply (a session or a run in progress keeps it open until
// it ends). True when the window took the close and is off screen.
[[nodiscard]] bool CloseWindow(TForm1 &f);
