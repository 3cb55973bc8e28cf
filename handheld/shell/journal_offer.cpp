// The question about an interrupted interview, asked at start-up and before
// the main dialog's commands that would open another interview or take the
// interrupted one's array away.
#include "handheld/base/resource_ids.h"
#include "handheld/engine/journal.h"
#include "handheld/entry/dialogs.h"
#include "handheld/shell/app.h"
#include "handheld/ui/uiutil.h"

std::u16string InterruptedInterviewText(const InterviewJournal& j) {
  SystemTime t{};
  std::u16string when;
  if (OleDateToSystemTime(j.written, t))
    when = FormatW(u"%02d.%02d.%04d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
  // The number the entry dialog shows: the key, or the position without one.
  const int32_t number = j.key != -1 ? j.key : j.position;
  // A text from a language file is filled in, never used as a format.
  return LoadTextFilled(IDS_INTERRUPTED_INTERVIEW,
                        {j.arrayName, FormatW(u"%d", number), when, FormatW(u"%d", j.AnswerCount())});
}

InterviewOffer OfferInterruptedInterview(WindowHandle owner, int32_t arrayKod) {
  InterviewJournal j;
  if (ReadJournal(j) != JournalState::Found) return InterviewOffer::None;
  if (arrayKod >= 0 && j.arrayKod != arrayKod) return InterviewOffer::None;
  if (MessageBoxText(owner, InterruptedInterviewText(j), IDS_INTERRUPTED_CAPTION, MB_YESNO) == IDYES) {
    // Messages that would open a main dialog wait while the interview is open.
    ShellBusyScope busy;
    if (j.isNew)
      AppendToArray(j.arrayKod);
    else
      BrowseArray(j.arrayKod, false);
    ShowInputPanel(false);
    return InterviewOffer::Continued;
  }
  // Losing the answers is never Enter's default.
  if (MessageBoxById(owner, IDS_DISCARD_INTERVIEW, IDS_WARNING, MB_YESNO | MB_DEFBUTTON2) != IDYES)
    return InterviewOffer::Kept;
  return DiscardJournal() ? InterviewOffer::Discarded : InterviewOffer::Kept;
}
