#include "app/tform1.h"

// Loading the events of the chosen period into the database.
void TForm1::Button5Click()
{
}
