#include "handheld/sync/salvage.h"

#include <utility>
#include <vector>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "handheld/db/recovery.h"
#include "handheld/db/schema.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/log/exchange_log.h"
#include "handheld/sync/export.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/import.h"
#include "handheld/sync/log_viewer.h"
#include "platform/text/text.h"

namespace {

// What a salvage handed over is recorded in the same transaction that
// empties the arrays, so that a salvage killed after it is not done twice
// (which would hand every questionnaire over again): the next start only
// tells the user. The row goes once the user has been told.
constexpr const char16_t* SalvagedTable =
    u"create table if not exists SALVAGED (BACKUP VARCHAR(255), ARRAYS INTEGER, QUESTIONNAIRES INTEGER, "
    u"UNREAD INTEGER, HANDED_OVER SMALLINT)";

struct SalvageOutcome {
  int32_t arrays = 0, questionnaires = 0, unread = 0;
  bool handedOver = true;
};

bool RecordSalvaged(DbConnection& connection, const std::u16string& backup, const SalvageOutcome& o) {
  return ExecuteSql(
      connection, FormatW(u"insert into SALVAGED (BACKUP, ARRAYS, QUESTIONNAIRES, UNREAD, HANDED_OVER) "
                          u"values ('%s', %d, %d, %d, %d)",
                          EscapeSqlQuotes(backup).c_str(), o.arrays, o.questionnaires, o.unread, o.handedOver ? 1 : 0));
}

bool FindSalvaged(const std::u16string& backup, SalvageOutcome& o) {
  DbConnection connection(DatabasePath);
  if (!ExecuteSql(connection, SalvagedTable)) return false;
  DbRecordset rows(connection);
  if (!rows.Open(FormatW(u"select ARRAYS, QUESTIONNAIRES, UNREAD, HANDED_OVER from SALVAGED where BACKUP = '%s'",
                         EscapeSqlQuotes(backup).c_str()),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  rows.MoveFirst();
  if (rows.IsEof()) return false;
  o.arrays = rows.GetInt(0);
  o.questionnaires = rows.GetInt(1);
  o.unread = rows.GetInt(2);
  o.handedOver = rows.GetInt(3) != 0;
  return true;
}

int32_t Count(DbConnection& connection, const char16_t* sql) {
  ReportingRecordset rows(connection);
  if (!rows.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text)) return 0;
  rows.MoveFirst();
  return rows.IsEof() ? 0 : rows.GetInt(0);
}

void DeleteQuestionnaires(DbConnection& connection, const std::u16string& where) {
  ExecuteSql(connection, u"delete from anketa_text where ank_kod in (select kod from anketa " + where + u")");
  ExecuteSql(connection, u"delete from anketa " + where);
}

// Leaves out of the copied rows what the export could not write (an array
// whose template was lost, a questionnaire whose answers do not load), so
// that one such row does not keep every other from the main PC. Returns how
// many parts were left out; each is logged, and stays in the old file.
int32_t LeaveOutUnloadable(const std::u16string& backup) {
  struct Listed {
    int32_t kod, templateKod;
    std::u16string name;
  };
  std::vector<Listed> arrays;
  DbConnection connection(DatabasePath);
  {
    ReportingRecordset rows(connection);
    if (!rows.Open(u"select kod, pass_kod, name from arrays", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                   DbSourceKind::Text))
      return 0;
    for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
      DbValue name = rows.GetValue(2);
      arrays.push_back({rows.GetInt(0), rows.GetInt(1), name.kind() == DbValueKind::Text ? name.text() : u""});
    }
  }
  int32_t leftOut = 0;
  for (const Listed& a : arrays) {
    Template t;
    if (!t.Load(a.templateKod, false)) {
      LogPrintf("Array %S: its template cannot be read; its questionnaires stay in %S", a.name.c_str(), backup.c_str());
      DeleteQuestionnaires(connection, FormatW(u"where array_kod = %d", a.kod));
      ExecuteSql(connection, FormatW(u"delete from arrays where kod = %d", a.kod));
      ++leftOut;
      continue;
    }
    Questionnaire q;
    q.refreshCountersOnLoad = false;
    q.OpenArray(t, a.kod);
    std::vector<int32_t> unloadable;
    {
      ReportingRecordset rows(connection);
      if (!rows.Open(
              FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d", a.kod),
              DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
        continue;
      for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
        int32_t reason = 0;
        if (!q.LoadFromRow(connection, rows, &reason) && reason != LoadReasonNoBlob)
          unloadable.push_back(rows.GetInt(0));
      }
    }
    for (int32_t kod : unloadable) {
      LogPrintf("Questionnaire No. %d of array %S cannot be read; it stays in %S", kod, a.name.c_str(), backup.c_str());
      DeleteQuestionnaires(connection, FormatW(u"where kod = %d", kod));
      ++leftOut;
    }
  }
  return leftOut;
}

// Questionnaires whose array row was lost would be in no file: each such
// array comes back under its number ("#12"), the only name left of it.
void GiveArraysBack(const std::u16string& backup) {
  DbConnection connection(DatabasePath);
  std::vector<std::pair<int32_t, int32_t>> lost;  // array, template
  {
    ReportingRecordset rows(connection);
    if (!rows.Open(u"select distinct array_kod, pass_kod from anketa where array_kod not in (select kod from arrays)",
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
      return;
    for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) lost.emplace_back(rows.GetInt(0), rows.GetInt(1));
  }
  for (const auto& [array, templateKod] : lost) {
    LogPrintf("Array No. %d is not in %S any more: its questionnaires are handed over as array #%d", array,
              backup.c_str(), array);
    ExecuteSql(connection,
               FormatW(u"insert into arrays (pass_kod, kod, name) values (%d, %d, '#%d')", templateKod, array, array));
  }
}

}  // namespace

void SalvageSetAsideDatabase(WindowHandle owner) {
  std::u16string backup;
  bool damaged = false;
  if (!ReadPendingSalvage(backup, damaged)) return;
  OpenExchangeLog();
  SetWaitCursor(true);
  SalvageOutcome o;
  if (FindSalvaged(backup, o)) {
    // Handed over by a run that was cut off before it told the user.
    LogPrintf("%S was salvaged already", backup.c_str());
  } else {
    LogPrintf("Reading what is left in %S", backup.c_str());
    {
      // A run cut off earlier may have left copied rows: they are copied anew.
      // Nothing else can be there: the user gets the main dialog only after
      // the salvage, and the note goes whatever the salvage could read.
      DbConnection connection(DatabasePath);
      ClearArrayTables(connection);
      ClearTemplateTables(connection);
    }
    SalvageReport report;
    if (CopyReadableRows(backup, report)) {
      GiveArraysBack(backup);
      o.unread = report.unreadableParts + LeaveOutUnloadable(backup);
      {
        DbConnection connection(DatabasePath);
        o.arrays = Count(connection, u"select count(*) from arrays");
        o.questionnaires = Count(connection, u"select count(*) from anketa");
      }
      // What goes into files leaves the database, which is new again, in the
      // one step that also records the salvage as done.
      const auto done = [&](DbConnection& c) { return ClearTemplateTables(c) == 0 && RecordSalvaged(c, backup, o); };
      if (o.arrays > 0) {
        auto lock = LockExchangeFolder(SyncFolder);
        DbConnection connection(DatabasePath);
        o.handedOver = lock && HandOverArrays(connection, SyncFolder, done);
      } else {
        DbConnection connection(DatabasePath);
        if (connection.BeginTransaction() && ClearArrayTables(connection) == 0 && done(connection)) connection.Commit();
        if (connection.InTransaction()) connection.Rollback();
      }
      if (!o.handedOver) LogPrintf("The arrays stay in the database until the next Synch");
    } else {
      o.unread = report.unreadableParts > 0 ? report.unreadableParts : 1;
    }
    LogPrintf("%d questionnaire(s) of %d array(s) read from %S\r\n", o.questionnaires, o.arrays, backup.c_str());
  }
  const int32_t arrays = o.arrays, questionnaires = o.questionnaires, unread = o.unread;
  const bool handedOver = o.handedOver;
  ClearPendingSalvage();
  {
    DbConnection connection(DatabasePath);
    ExecuteSql(connection, u"delete from SALVAGED");
  }
  SetWaitCursor(false);
  // A sound file set aside for want of OPTIONS (left by a creation cut off)
  // lost nothing unless it held arrays: tables it lacks are no loss.
  if (damaged || arrays > 0) {
    std::u16string text = LoadTextFilled(damaged ? IDS_DB_DAMAGED_KEPT_AS : IDS_DB_UNUSABLE_KEPT_AS, {backup});
    if (arrays == 0) {
      text += u"\n" + LoadText(IDS_DB_NOTHING_READ);
    } else {
      text += u"\n" + LoadTextFilled(IDS_DB_HANDED_OVER, {FormatW(u"%d", questionnaires), FormatW(u"%d", arrays)});
      if (!handedOver) text += u"\n" + LoadText(IDS_DB_STAY_FOR_SYNCH);
    }
    if (unread > 0) text += u"\n" + LoadText(IDS_DB_PARTS_UNREAD);
    MessageBoxText(owner, text, IDS_ERROR, MB_OK);
    // The user sees what is missing or failed, as after a failed Synch.
    if (unread > 0 || !handedOver) ShowExchangeLog();
  }
  CloseExchangeLog();
}
