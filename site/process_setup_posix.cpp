/*
 * POSIX needs no process or output setup; isatty answers the terminal question, and argv decodes
 * locally.
 */
#include "site/process_setup.h"

#include <unistd.h>

void PrepareProcess() {}

void PrepareTextOutput() {}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

QStringList ProcessArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
