// The interview journal's rows, in two tables of ours made on first use (the
// creation script stays as it is):
//   ENTRY_JOURNAL (NAME VARCHAR(40), WRITTEN datetime, BODY LONG VARBINARY)
//   INTERVIEW_TIMES (NAME VARCHAR(40), ANK_KOD INTEGER, ARRAY_KOD SMALLINT, IS_NEW SMALLINT,
//                    STARTED datetime, ENDED datetime, ACTIVE_SECONDS FLOAT, CORRECTIONS INTEGER,
//                    DIGESTS LONG VARBINARY)
// The live journal and the live interview's timings are the rows named
// "current"; a save renames the timings "saved"; a journal that cannot be
// used is renamed "aside ...". What a body holds is the engine's
// (handheld/engine/journal.h): here it is bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/db/db.h"
#include "handheld/store/questionnaire_store.h"

// Makes both tables when the database has none; false when it cannot.
bool EnsureJournalTables(DbConnection& connection);

// Before the first write of a journal writer: with a connection of the
// writer's own, the log is not folded back between writes; and the first
// commit into a fresh log (which also syncs the log's header) is paid now.
void PrepareJournalWrites(DbConnection& connection, bool ownConnection);

// Inside the caller's transaction: the live journal's row becomes one with
// this body. `step` hears "delete", "addnew" and "field:BODY" as they are done.
bool ReplaceLiveJournal(DbConnection& connection, double written, const std::vector<uint8_t>& body, StoreStep step);

// The live journal's body. Quiet about a database without the table.
enum class LiveJournalRead {
  None,      // no live journal (or it cannot be read: shown to the user)
  NotBytes,  // the row's BODY is not a byte array
  Read
};
LiveJournalRead ReadLiveJournal(DbConnection& connection, std::vector<uint8_t>& body);
// True when a live journal exists (read or not).
bool LiveJournalExists(DbConnection& connection);
// Renames the live journal to `stamp`, or to `stamp`-n when another row has
// that name, and drops the live timings; returns the name given.
std::u16string SetLiveJournalAside(DbConnection& connection, const std::u16string& stamp);
// Drops the live journal and the live timings (the tables may be missing);
// a failed statement is shown. True when neither is left.
bool DeleteLiveJournal(DbConnection& connection);
// The writer's end of an interview left without saving: the live journal,
// then the live timings (the writer made both tables); a failed statement is
// shown.
bool EndLiveJournal(DbConnection& connection);
// Inside the save's transaction of questionnaire `kod`: the live timings
// become its saved ones (an edit adds to what its interview took before),
// and the live journal goes.
bool EndLiveJournalIn(DbConnection& connection, int32_t kod);

// The live interview's timings.
struct LiveTimes {
  int32_t kod = 0;
  int32_t arrayKod = 0;
  bool isNew = true;
  double started = 0;  // OLE dates
  double ended = 0;
  double activeSeconds = 0;
  int32_t corrections = 0;
  std::vector<uint8_t> digests;
};
// The live row of the interview (kod, arrayKod, isNew) into `times`
// (activeSeconds, corrections, digests); `found` false when it has none.
// False when the query failed.
bool ReadLiveTimes(DbConnection& connection, LiveTimes& times, bool& found);
// Writes the live row: over the one found, or as a new row, after a live
// row of another interview (one left without its journal) has gone.
bool WriteLiveTimes(DbConnection& connection, const LiveTimes& times, bool found);

// The saved questionnaires' timings.
struct InterviewTimes {
  int32_t kod = 0;
  double started = 0;  // OLE dates, device time
  double ended = 0;
  double activeSeconds = 0;
  int32_t corrections = 0;
};
// By KOD, through `connection`; empty when there are none.
bool ReadInterviewTimes(DbConnection& connection, std::vector<InterviewTimes>& times);
// Inside the hand-over's transaction: the handed-over questionnaires' timings go with them.
bool ClearSavedInterviewTimes(DbConnection& connection);
