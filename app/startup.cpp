#include "app/tform1.h"

// Start-up sequence: interface list, settings.ini, client library, database, controllers.
void TForm1::FormCreate()
{
    // Not built yet: the window opens without interfaces, settings or database.
}

// Stores the chosen interface in settings.ini.
void TForm1::FormClose()
{
}
