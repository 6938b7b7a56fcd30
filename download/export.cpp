#include "app/tform1.h"

// Export of the EventList to a text file.
void TForm1::Button6Click()
{
}
