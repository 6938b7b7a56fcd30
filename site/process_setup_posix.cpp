#include "site/process_setup.h"

#include <unistd.h>

void PrepareProcess() {}

void PrepareTextOutput() {}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
