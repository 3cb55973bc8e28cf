// The interview journal: the questionnaire being entered (Append) or edited
// (Edit), written durably each time an answer is accepted, so that an
// interview cut off by a flat battery, a crash or a kill can be continued
// where it stopped. View writes none.
//
// It lives in the handheld's database, in a table of its own that is made on
// first use (ENTRY_JOURNAL, its rows in handheld/store/journal_rows.h).
// The live journal is the row named "current"; there is at most one. A
// journal that cannot be used (damaged, of another template, of an array that
// is gone) is renamed "aside YYYYMMDD-hhmmss" and logged: never applied, never
// deleted. One write is one transaction (one commit of the write-ahead log);
// Questionnaire::Save deletes the row in the transaction that stores the
// questionnaire, so a saved questionnaire never leaves a journal behind.
//
// BODY, all numbers little-endian, texts as a Word count of UTF-16 units
// followed by the units:
//
//   offset  size  field
//   0       4     magic "QJNL"
//   4       2     version (1)
//   6       4     length N of the fields below
//   10      N     Long arrayKod, Text arrayName, Long templateKod, Text templateName,
//                 8 bytes fingerprint, Byte isNew, Long kod, Long key, Long status,
//                 Long position, Byte+Double inDate, Byte+Double lastDate
//                 (Byte 1 when a date), Double written, Long current,
//                 Long history count, Long x count, Long answer count, and per answer:
//                 Byte empty, 8 bytes value, Byte has choices [+ 64 bytes],
//                 Byte has text [+ Text]
//   10+N    4     CRC-32 of bytes 0 .. 10+N-1
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/store/journal_rows.h"

constexpr char JournalMagic[4] = {'Q', 'J', 'N', 'L'};
constexpr uint16_t JournalVersion = 1;
constexpr size_t JournalHeaderSize = 10;
constexpr size_t JournalChecksumSize = 4;
constexpr int32_t JournalHistoryCapacity = 1000;

struct InterviewJournal {
  int32_t arrayKod = 0;
  std::u16string arrayName;
  int32_t templateKod = 0;
  std::u16string templateName;
  uint64_t fingerprint = 0;  // TemplateFingerprint of the template entered against
  bool isNew = true;         // Append; false: an edit of a stored questionnaire
  int32_t kod = 0;
  int32_t key = -1;
  int32_t status = StatusCorrect;
  int32_t position = 0;
  DbValue inDate;  // a date, or Empty for a new questionnaire
  DbValue lastDate;
  double written = 0;            // OLE date of the write
  int32_t current = 0;           // the question shown when it was written
  std::vector<int32_t> history;  // QuestionHistory, oldest first
  std::vector<Answer> answers;

  // Answers that are not empty.
  int32_t AnswerCount() const;
};

// A digest of everything in a template that gives its answers their meaning:
// the questions with their types, item codes, flags, texts, alternatives,
// intervals and jumps, and the key question. Two templates with the same
// fingerprint lay out the same answers.
uint64_t TemplateFingerprint(const Template& tmpl);

// The journal of a questionnaire bound to its template, at question `current`.
InterviewJournal MakeJournal(const Questionnaire& questionnaire, int32_t current, const std::vector<int32_t>& history);

std::vector<uint8_t> EncodeJournal(const InterviewJournal& journal);
// The CRC-32 (polynomial 0xEDB88320) that ends a body.
uint32_t JournalChecksum(const uint8_t* bytes, size_t count);
// False with `why` set when the bytes are not a sound journal.
bool DecodeJournal(const std::vector<uint8_t>& bytes, InterviewJournal& journal, std::string& why);

// Puts the journal's questionnaire into `questionnaire`, which must be bound
// (OpenArray) to the journal's array and template: a new questionnaire gets
// the journal's answers and key; an edit loads the stored questionnaire and
// gets the journal's answers over it. Afterwards the questionnaire is
// modified. False when the stored questionnaire of an edit cannot be loaded.
bool RestoreJournal(const InterviewJournal& journal, Questionnaire& questionnaire);

// The interview's timings, kept beside the journal in a table of ours
// (INTERVIEW_TIMES, handheld/store/journal_rows.h) that outlives the save
// until the questionnaire is handed over. The live interview's row is named
// "current" and written with each journal write; its save renames it
// "saved" (an edit adds to the questionnaire's saved row). Active time is the
// sum of the intervals between accepted answers while QERN ran, each counted
// up to InterviewGapCapSeconds (a pause longer than that counts as that); the
// first answer of each run of the entry dialog counts from the dialog's
// opening, so the time QERN was not running (a kill, a flat battery) is never
// counted. A correction is an accepted answer that changes or clears one
// given before (one digest per answer keeps what was given); an edit's first
// accepted answer of a stored questionnaire counts as one.
constexpr double InterviewGapCapSeconds = 300;

// Writes the journal at every accepted answer through a connection held for
// the entry dialog's lifetime: with it open the write-ahead log stays, and one
// write costs one commit. Given the dialog's own connection, the journal's
// commits are the dialog's own and leave the counters and positions that the
// questionnaire keeps on that connection valid.
class JournalWriter {
 public:
  JournalWriter();  // a connection of its own
  // Writes through `shared`, which must outlive the writer.
  explicit JournalWriter(DbConnection& shared);
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Replaces the live journal; true when it is durable. A failure shows
  // nothing: LastError tells why.
  bool Write(const InterviewJournal& journal);
  // Drops the live journal (the interviewer left without saving).
  bool End();
  const std::u16string& LastError() const { return error_; }

 private:
  bool Failed();  // keeps the store's errors; false
  void Open();
  bool WriteTimes(const InterviewJournal& journal);
  double lastActive_ = 0;  // monotonic seconds of the dialog's opening or the last write
  double opened_ = 0;      // OLE date of the opening
  std::unique_ptr<DbConnection> own_;
  DbConnection* connection_;
  std::u16string error_;
};

enum class JournalState {
  None,     // no live journal
  Found,    // `journal` holds it, ready to apply
  SetAside  // there was one that cannot be used: it has been kept aside and logged
};

// The live journal, checked against the database: its template (by KOD and
// fingerprint) and its array (with that template) must be there, and for an
// edit its stored questionnaire. One that fails a check is set aside.
JournalState ReadJournal(InterviewJournal& journal);
// True when a live journal exists (read or not).
bool JournalExists();
// Drops the live journal; true when none is left.
bool DiscardJournal();

// Saves the live journal's questionnaire into its array without asking
// anyone (an import or a database re-creation comes): status 1 when any of
// its template's rules fires. True when no journal is left afterwards
// (saved, none, or set aside); `savedKod` gets the stored questionnaire's
// KOD, 0 when nothing was saved.
bool SaveJournalIntoArray(int32_t* savedKod = nullptr);

// Test support: the seconds of a monotonic clock that the interview timings
// count with (null: the system's).
void SetInterviewClockForTesting(double (*clock)());

// Test support: called with the name of each step of a journal write
// ("begin", "delete", "addnew", "field:BODY", "commit", "written").
using JournalStepHook = void (*)(const char* step);
void SetJournalStepHook(JournalStepHook hook);
