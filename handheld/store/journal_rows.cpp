// The rows of the interview journal and of the interviews' timings: the live
// journal written at every accepted answer, read back, set aside or ended by
// a save; the live timings beside it and the saved ones the hand-over takes.
#include "handheld/store/journal_rows.h"

#include "platform/text/text.h"

namespace {

constexpr const char16_t* CreateJournalTable =
    u"CREATE TABLE IF NOT EXISTS ENTRY_JOURNAL (NAME VARCHAR(40), WRITTEN datetime, BODY LONG VARBINARY)";
constexpr const char16_t* LiveName = u"current";
constexpr const char16_t* CreateTimesTable =
    u"CREATE TABLE IF NOT EXISTS INTERVIEW_TIMES (NAME VARCHAR(40), ANK_KOD INTEGER, ARRAY_KOD SMALLINT, IS_NEW "
    u"SMALLINT, STARTED datetime, ENDED datetime, ACTIVE_SECONDS FLOAT, CORRECTIONS INTEGER, DIGESTS LONG VARBINARY)";

// The callback is optional; an empty one is skipped.
void Step(StoreStep step, const char* name) {
  if (step) step(name);
}

// A statement of the journal's writer: a failure is told by the writer's
// caller once, not in a message box per answer.
bool RunQuietly(DbConnection& connection, const std::u16string& sql) {
  DbRecordset statement(connection);
  return statement.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

// False means either no row or a failed query; callers can't tell the two apart.
bool HasRow(DbConnection& connection, const std::u16string& sql) {
  DbRecordset rows(connection);
  return rows.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) && rows.MoveFirst() &&
         !rows.IsEof();
}

// Asks the catalogue, since a statement naming a missing table would fail. The name is compared in
// lower case because the table is created in capitals.
bool HasTimesTable(DbConnection& connection) {
  return HasRow(connection, u"select name from sqlite_master where type = 'table' and lower(name) = 'interview_times'");
}

bool HasJournalTable(DbConnection& connection) {
  return HasRow(connection, u"select name from sqlite_master where type = 'table' and lower(name) = 'entry_journal'");
}

// Serves both tables, as each marks its live row by the same NAME value.
std::u16string DeleteLive(const char16_t* table) {
  return FormatW(u"delete from %s where name = '%s'", table, LiveName);
}

// The save of questionnaire `kod`: its live timings become its saved ones; an
// edit adds to what its interview took before.
bool KeepTimesAsSaved(DbConnection& connection, int32_t kod) {
  DbRecordset live(connection);
  if (!live.Open(FormatW(u"select IS_NEW, STARTED, ENDED, ACTIVE_SECONDS, CORRECTIONS from interview_times where "
                         u"name = '%s'",
                         LiveName),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  live.MoveFirst();
  // No live timings is not an error: the save goes on with nothing to keep.
  if (live.IsEof()) return true;
  // IS_NEW decides the path: a new questionnaire's row is renamed, while an edit is added to its
  // saved row if there is one.
  const bool isNew = live.GetInt(0) != 0;
  const double active = live.GetDouble(3);
  const int32_t corrections = live.GetInt(4);
  live.Close();
  bool merged = false;
  if (isNew) {
    // A KOD used before by a questionnaire deleted since: its timings are not this one's.
    if (!RunQuietly(connection, FormatW(u"delete from interview_times where name = 'saved' and ank_kod = %d", kod)))
      return false;
  } else {
    DbRecordset saved(connection);
    if (!saved.Open(FormatW(u"select ank_kod from interview_times where name = 'saved' and ank_kod = %d", kod),
                    DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
      return false;
    saved.MoveFirst();
    merged = !saved.IsEof();
  }
  // Reached by new questionnaires and by edits without saved timings. Setting ank_kod ties the row
  // to the questionnaire just saved, whatever KOD it carried while live.
  if (!merged)
    return RunQuietly(connection, FormatW(u"update interview_times set name = 'saved', ank_kod = %d where name = '%s'",
                                          kod, LiveName));
  DbRecordset table(connection);
  if (!table.Open(u"interview_times", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table) ||
      !table.Find(FormatW(u"name = '%s'", LiveName)) || table.IsEof())
    return false;
  // Columns are numbered from 0 in the order of CreateTimesTable: 5 is ENDED, 6 ACTIVE_SECONDS, 7
  // CORRECTIONS. Reordering that table would break these reads. ENDED must be taken now, because
  // the next Find moves the cursor off the live row.
  const DbValue ended = table.GetValue(5);
  if (!table.Find(FormatW(u"name = 'saved' and ank_kod = %d", kod)) || table.IsEof()) return false;
  const double before = table.GetDouble(6);
  const int32_t correctedBefore = table.GetInt(7);
  // The saved row takes the new end and the sums, and keeps its own STARTED. With 300 seconds and
  // 2 corrections saved, an edit of 45 seconds and 1 correction leaves 345 and 3. The live row
  // goes last, once its figures have been added.
  return table.SetField(u"ENDED", ended) && table.SetField(u"ACTIVE_SECONDS", DbValue::Float64(before + active)) &&
         table.SetField(u"CORRECTIONS", DbValue::Int32(correctedBefore + corrections)) &&
         RunQuietly(connection, DeleteLive(u"interview_times"));
}

}  // namespace

bool EnsureJournalTables(DbConnection& connection) {
  return connection.IsOpen() && RunQuietly(connection, CreateJournalTable) && RunQuietly(connection, CreateTimesTable);
}

void PrepareJournalWrites(DbConnection& connection, bool ownConnection) {
  if (!connection.IsOpen()) return;
  // The setting holds for the whole connection, so on a shared one it would also stop the
  // checkpoints that other writes there would trigger.
  if (ownConnection) RunQuietly(connection, u"PRAGMA wal_autocheckpoint=0");
  if (connection.BeginTransaction()) {
    // The pair leaves the table as it was, yet gives the transaction something to commit.
    const bool ok = RunQuietly(connection, u"insert into entry_journal ( NAME ) values ( 'opened' )") &&
                    RunQuietly(connection, u"delete from entry_journal where name = 'opened'");
    if (!ok || !connection.Commit()) connection.Rollback();
  }
}

// The old row is deleted before the new one is added, so after false the caller must roll back or
// the previous journal may be lost. Each step is announced only once it has succeeded, and after a
// failure no later one is heard.
bool ReplaceLiveJournal(DbConnection& connection, double written, const std::vector<uint8_t>& body, StoreStep step) {
  bool ok = RunQuietly(connection, DeleteLive(u"entry_journal"));
  if (ok) Step(step, "delete");
  DbRecordset table(connection);
  ok = ok && table.Open(u"entry_journal", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table) &&
       table.AddNew();
  if (ok) Step(step, "addnew");
  ok = ok && table.SetField(u"NAME", DbValue::Text(LiveName)) && table.SetField(u"WRITTEN", DbValue::Date(written)) &&
       table.SetField(u"BODY", DbValue::Bytes(body));
  if (ok) Step(step, "field:BODY");
  return ok;
}

LiveJournalRead ReadLiveJournal(DbConnection& connection, std::vector<uint8_t>& body) {
  if (!connection.IsOpen() || !HasJournalTable(connection)) return LiveJournalRead::None;
  ReportingRecordset rows(connection);
  // Newest row first, so if several rows carry the live name the latest is the one read.
  if (!rows.Open(FormatW(u"select body from entry_journal where name = '%s' order by rowid desc", LiveName),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return LiveJournalRead::None;
  rows.MoveFirst();
  if (rows.IsEof()) return LiveJournalRead::None;
  DbValue value = rows.GetValue(0);
  // `body` is changed only when Read is returned; here and on every None it keeps what the caller
  // had in it.
  if (value.kind() != DbValueKind::ByteArray) return LiveJournalRead::NotBytes;
  body = value.bytes();
  return LiveJournalRead::Read;
}

bool LiveJournalExists(DbConnection& connection) {
  return connection.IsOpen() && HasJournalTable(connection) &&
         HasRow(connection, FormatW(u"select name from entry_journal where name = '%s'", LiveName));
}

std::u16string SetLiveJournalAside(DbConnection& connection, const std::u16string& stamp) {
  std::u16string name = stamp;
  // Tries the stamp itself, then stamp-1, stamp-2 and so on, until no row has the name. If the
  // stamp and stamp-1 are taken, the result is stamp-2.
  for (int n = 1; n < 1000; ++n) {
    if (!HasRow(connection, FormatW(u"select name from entry_journal where name = '%s'", name.c_str()))) break;
    name = FormatW(u"%s-%d", stamp.c_str(), n);
  }
  ExecuteSql(connection, FormatW(u"update entry_journal set name = '%s' where name = '%s'", name.c_str(), LiveName));
  // The timings belong to the journal set aside; left in place, they could be picked up by
  // ReadLiveTimes for the same interview. The table is checked first because it may not exist.
  if (HasTimesTable(connection)) RunQuietly(connection, DeleteLive(u"interview_times"));
  return name;
}

bool DeleteLiveJournal(DbConnection& connection) {
  if (!connection.IsOpen()) return false;
  // Timings go first: if they can't be deleted, the journal is still there and LiveJournalExists
  // still reports it. A missing table counts as nothing left to delete.
  if (HasTimesTable(connection) && !ExecuteSql(connection, DeleteLive(u"interview_times"))) return false;
  if (!HasJournalTable(connection)) return true;
  return ExecuteSql(connection, DeleteLive(u"entry_journal"));
}

// The opposite order to DeleteLiveJournal: when the journal can't be deleted, the timings stay
// with it. Neither table is checked for, so a missing one makes this fail.
bool EndLiveJournal(DbConnection& connection) {
  return connection.IsOpen() && ExecuteSql(connection, DeleteLive(u"entry_journal")) &&
         ExecuteSql(connection, DeleteLive(u"interview_times"));
}

// Opens no transaction itself. False can come after the timings have already been changed, so the
// caller has to roll back the whole save.
bool EndLiveJournalIn(DbConnection& connection, int32_t kod) {
  if (HasTimesTable(connection) && !KeepTimesAsSaved(connection, kod)) return false;
  return !HasJournalTable(connection) || ExecuteSql(connection, DeleteLive(u"entry_journal"));
}

// kod, arrayKod and isNew in `times` are inputs and must be set before the call; `started` and
// `ended` are not filled in. With no matching row the result is true, `found` is false and `times`
// is untouched.
bool ReadLiveTimes(DbConnection& connection, LiveTimes& times, bool& found) {
  found = false;
  DbRecordset rows(connection);
  if (!rows.Open(FormatW(u"select ACTIVE_SECONDS, CORRECTIONS, DIGESTS from interview_times where name = '%s' and "
                         u"ank_kod = %d and array_kod = %d and is_new = %d",
                         LiveName, times.kod, times.arrayKod, times.isNew ? 1 : 0),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  rows.MoveFirst();
  if (rows.IsEof()) return true;
  found = true;
  times.activeSeconds = rows.GetDouble(0);
  times.corrections = rows.GetInt(1);
  const DbValue d = rows.GetValue(2);
  // Cleared first, so a NULL or non-binary DIGESTS gives an empty list and not the caller's old
  // bytes.
  times.digests.clear();
  if (d.kind() == DbValueKind::ByteArray) times.digests = d.bytes();
  return true;
}

// `found` has to come from ReadLiveTimes for the same interview, because the row is then looked up
// by its live name alone. Otherwise the delete clears that name first, which keeps the table at
// one live row, as KeepTimesAsSaved expects.
bool WriteLiveTimes(DbConnection& connection, const LiveTimes& times, bool found) {
  if (!found && !RunQuietly(connection, DeleteLive(u"interview_times"))) return false;
  DbRecordset table(connection);
  if (!table.Open(u"interview_times", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table)) return false;
  // The identity columns and STARTED are written only for a new row, so later writes keep the
  // interview's first start time.
  if (found) {
    if (!table.Find(FormatW(u"name = '%s'", LiveName)) || table.IsEof()) return false;
  } else if (!table.AddNew() || !table.SetField(u"NAME", DbValue::Text(LiveName)) ||
             !table.SetField(u"ANK_KOD", DbValue::Int32(times.kod)) ||
             !table.SetField(u"ARRAY_KOD", DbValue::Int16(static_cast<int16_t>(times.arrayKod))) ||
             !table.SetField(u"IS_NEW", DbValue::Int16(times.isNew ? 1 : 0)) ||
             !table.SetField(u"STARTED", DbValue::Date(times.started))) {
    return false;
  }
  return table.SetField(u"ENDED", DbValue::Date(times.ended)) &&
         table.SetField(u"ACTIVE_SECONDS", DbValue::Float64(times.activeSeconds)) &&
         table.SetField(u"CORRECTIONS", DbValue::Int32(times.corrections)) &&
         table.SetField(u"DIGESTS", DbValue::Bytes(times.digests));
}

bool ReadInterviewTimes(DbConnection& connection, std::vector<InterviewTimes>& times) {
  times.clear();
  // A database without the table simply has no timings: the list is empty and the call succeeds.
  if (!HasTimesTable(connection)) return true;
  DbRecordset rows(connection);
  if (!rows.Open(u"select ANK_KOD, STARTED, ENDED, ACTIVE_SECONDS, CORRECTIONS from interview_times where name = "
                 u"'saved' order by ank_kod",
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    InterviewTimes t;
    t.kod = rows.GetInt(0);
    const DbValue started = rows.GetValue(1), ended = rows.GetValue(2);
    // A row lacking either date is skipped, and the rest are still returned.
    if (started.kind() != DbValueKind::Date || ended.kind() != DbValueKind::Date) continue;
    t.started = started.real();
    t.ended = ended.real();
    t.activeSeconds = rows.GetDouble(3);
    t.corrections = rows.GetInt(4);
    times.push_back(t);
  }
  // Separates a normal end from a read that broke off; after false the list may be incomplete.
  return !rows.ReadFailed();
}

// Only the saved rows go; the timings of an interview still in progress stay.
bool ClearSavedInterviewTimes(DbConnection& connection) {
  return !HasTimesTable(connection) || RunQuietly(connection, u"delete from interview_times where name = 'saved'");
}
