#include "app/tform1.h"

// The download session: every page of the controller's event memory.
void TForm1::Button2Click()
{
}

// The test signal.
void TForm1::Button4Click()
{
}
