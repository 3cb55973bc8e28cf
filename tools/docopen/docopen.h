// docopen: opens the document named on its command line with the program
// the desktop associates with it, and shows the system's error text under
// "Error %d" when that fails.
#pragma once

#include <string>

// The program's work: `commandLine` is the whole command line, used as the
// path (a handheld path beginning with a backslash is turned into its host
// path). The opener (xdg-open) is started without a shell, with the path as
// its one argument. Returns the exit code: 0 when the open was started, 1
// when it failed (after the message box was closed).
int OpenDocument(const std::u16string& commandLine);

// The error code of a failed open (0 when it was started). Same rules as
// OpenDocument, without the message box.
int StartOpen(const std::u16string& commandLine);

// The command line of a program: its arguments joined by single blanks.
std::u16string CommandLineOf(int argc, char** argv);
