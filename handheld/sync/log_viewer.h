// Shows the user what the current import or export wrote to the exchange log.
#pragma once

// When the exchange log is open, runs the log viewer (dialog 119) modally,
// owned by the active window; it shows the text this run appended.
void ShowExchangeLog();
