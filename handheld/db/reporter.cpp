// The database layer's reporter in force, and the RecordingDbReporter that
// answers until the program installs its own.
#include "handheld/db/reporter.h"

namespace {
// Keeps one process-wide pointer to the reporter in force; while it is null, a recorder built on
// first use answers. The scoped installer saves the pointer and puts it back, so nested scopes
// must end in reverse order.
DbReporter* installed = nullptr;

RecordingDbReporter& BuiltIn() {
  static RecordingDbReporter reporter;
  return reporter;
}
}  // namespace

DbReporter& CurrentDbReporter() { return installed ? *installed : BuiltIn(); }

void InstallDbReporter(DbReporter* reporter) { installed = reporter; }

void RecordingDbReporter::ShowError(const std::u16string& text, int captionId) {
  messages.push_back(Message{nullptr, text, 0, captionId, MB_OK, IDOK});
}

int RecordingDbReporter::ShowMessage(WindowHandle owner, int textId, int captionId, unsigned flags) {
  // The low four bits of `flags` hold the button set, so icon bits do not disturb the test.
  int answer = (flags & 0xF) == MB_YESNO ? IDYES : IDOK;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  messages.push_back(Message{owner, std::u16string(), textId, captionId, flags, answer});
  return answer;
}

ScopedDbReporter::ScopedDbReporter(DbReporter& reporter) : previous_(installed) { installed = &reporter; }

ScopedDbReporter::~ScopedDbReporter() { installed = previous_; }
