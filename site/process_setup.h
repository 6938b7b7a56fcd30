#pragma once
// What a program run sets up about its process before anything else, and what it asks of
// its standard streams. On Windows: the library search path without the current folder and
// PATH, and the console that --help, --version and --collect print to. Nothing on Linux.

#include <QStringList>

// First thing in main().
void PrepareProcess();

// For the runs that print (--help, --version, --collect, a command-line error): a program
// started from a console prints there, one whose output is redirected prints to the file or
// pipe; the text is UTF-8, and a console is told so.
void PrepareTextOutput();

// Whether the standard error stream is a terminal an operator watches (for progress lines).
bool StandardErrorIsTerminal();

// The program's arguments, its own name first: argv on Linux; on Windows the UTF-16 command
// line (CommandLineToArgvW), whatever the system's code page.
QStringList ProcessArguments(int argc, char *argv[]);
