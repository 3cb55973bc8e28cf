// Support of the screenshot programs (qern_screenshots and
// qern_entry_screenshots): their command line "DIR [LANG]", a device of their
// own in a temporary folder, and pictures that count as failed when they
// cannot be written or show a text cut or drawn smaller than the dialog font.
#pragma once

#include <string>

namespace screenshots {

// Reads "DIR [LANG]" (`usage` says it on stderr when DIR is missing), makes
// DIR and a fresh device root named after `devicePrefix`, sets
// QERN_DEVICE_ROOT to it and draws offscreen unless QT_QPA_PLATFORM says
// otherwise. 0 when the program may go on, else the status to exit with.
int Start(int argc, char** argv, const std::string& devicePrefix);
// LANG, 0 when not given.
int Language();
// DIR/<name>.png of the whole screen, after the pending messages.
void Shot(const std::string& name);
// Pictures not written and texts that do not fit, so far.
int Failures();
// Removes the device root.
void Finish();

}  // namespace screenshots
