// Where the database layer's messages and log lines go. The layer knows
// neither the program's windows, nor its texts by id, nor the exchange log:
// the shell installs the reporter that shows message boxes and writes the
// log. Until then a RecordingDbReporter answers, so that the layer runs (and
// its tests see what it reported) without either.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/host/host.h"

class DbReporter {
 public:
  virtual ~DbReporter() = default;
  // The store's error `text` in a message box with one OK button, captioned
  // with the text of `captionId`, owned by the main window.
  virtual void ShowError(const std::u16string& text, int captionId) = 0;
  // The text of `textId` in a message box captioned with the text of
  // `captionId`, with the buttons of `flags`, owned by `owner`; returns the
  // button pressed.
  virtual int ShowMessage(WindowHandle owner, int textId, int captionId, unsigned flags) = 0;
  // The main dialog, owner of the layer's messages about arrays.
  virtual WindowHandle MainDialogWindow() = 0;
  // Appends `line` (8-bit text in the device's code page, without its line
  // end) to the exchange log; a log that was not open is closed again.
  virtual void Log(const std::string& line) = 0;
  // The nestable wait cursor.
  virtual void SetWaitCursor(bool on) = 0;
};

// The reporter in force; a RecordingDbReporter until another is installed.
DbReporter& CurrentDbReporter();
// Installs `reporter` (not owned; it must outlive its installation). Null
// puts the built-in recording one back.
void InstallDbReporter(DbReporter* reporter);

// Remembers what it was told and answers like a user told in advance.
class RecordingDbReporter : public DbReporter {
 public:
  struct Message {
    WindowHandle owner;
    std::u16string text;  // ShowError's text; empty for a text by id
    int textId;           // 0 for ShowError
    int captionId;
    unsigned flags;
    int answer;
  };

  void ShowError(const std::u16string& text, int captionId) override;
  int ShowMessage(WindowHandle owner, int textId, int captionId, unsigned flags) override;
  WindowHandle MainDialogWindow() override { return nullptr; }
  void Log(const std::string& line) override { logLines.push_back(line); }
  void SetWaitCursor(bool on) override { waitCursorDepth += on ? 1 : -1; }

  // Answers for the next messages by id, in order; without one a message is
  // answered IDYES (MB_YESNO) or IDOK.
  std::deque<int> answers;
  std::vector<Message> messages;
  std::vector<std::string> logLines;
  int waitCursorDepth = 0;
};

// Installs `reporter` for the lifetime of this object.
class ScopedDbReporter {
 public:
  explicit ScopedDbReporter(DbReporter& reporter);
  ~ScopedDbReporter();
  ScopedDbReporter(const ScopedDbReporter&) = delete;
  ScopedDbReporter& operator=(const ScopedDbReporter&) = delete;

 private:
  DbReporter* previous_;
};
