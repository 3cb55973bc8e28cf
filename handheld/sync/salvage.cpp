#include "handheld/sync/salvage.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "handheld/db/recovery.h"
#include "handheld/db/schema.h"
#include "handheld/engine/journal.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/log/exchange_log.h"
#include "handheld/sync/export.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/import.h"
#include "handheld/sync/log_viewer.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

// What a salvage handed over is recorded in the same transaction that
// empties the arrays, so that a salvage killed after it is not done twice
// (which would hand every questionnaire over again): the next start only
// tells the user. The row goes once the user has been told.
constexpr const char16_t* SalvagedTable =
    u"create table if not exists SALVAGED (BACKUP VARCHAR(255), ARRAYS INTEGER, QUESTIONNAIRES INTEGER, "
    u"UNREAD INTEGER, HANDED_OVER SMALLINT, INCOMPLETE INTEGER, TEMPLATES_UNREAD INTEGER)";
// Columns a table made by an earlier version lacks.
constexpr const char16_t* SalvagedLaterColumns[] = {u"alter table SALVAGED add column INCOMPLETE INTEGER",
                                                    u"alter table SALVAGED add column TEMPLATES_UNREAD INTEGER"};
// The tables of a template, with the column that names it.
constexpr std::pair<const char*, const char16_t*> TemplateTables[] = {
    {"PASSPORTS", u"KOD"},     {"PASSPORT", u"PASS_KOD"},    {"ALTS", u"PASS_KOD"},       {"RANGE", u"PASS_KOD"},
    {"LOGRULES", u"PASS_KOD"}, {"LOGRULESVAL", u"PASS_KOD"}, {"LOGRULE_MSG", u"PASS_KOD"}};

struct SalvageOutcome {
  int32_t arrays = 0, questionnaires = 0, unread = 0, incomplete = 0, templatesUnread = 0;
  bool handedOver = true;
};

// The salvage's own bookkeeping: a failure (a column that is there already,
// a full disk) is the salvage's to tell, in its one message.
bool RunQuietly(DbConnection& connection, const std::u16string& sql) {
  DbRecordset statement(connection);
  return statement.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

bool EnsureSalvagedTable(DbConnection& connection) {
  if (!RunQuietly(connection, SalvagedTable)) return false;
  for (const char16_t* sql : SalvagedLaterColumns) RunQuietly(connection, sql);
  return true;
}

bool RecordSalvaged(DbConnection& connection, const std::u16string& backup, const SalvageOutcome& o) {
  return EnsureSalvagedTable(connection) &&
         ExecuteSql(connection,
                    FormatW(u"insert into SALVAGED (BACKUP, ARRAYS, QUESTIONNAIRES, UNREAD, HANDED_OVER, INCOMPLETE, "
                            u"TEMPLATES_UNREAD) values ('%s', %d, %d, %d, %d, %d, %d)",
                            EscapeSqlQuotes(backup).c_str(), o.arrays, o.questionnaires, o.unread, o.handedOver ? 1 : 0,
                            o.incomplete, o.templatesUnread));
}

bool FindSalvaged(const std::u16string& backup, SalvageOutcome& o) {
  DbConnection connection(DatabasePath);
  if (!EnsureSalvagedTable(connection)) return false;
  DbRecordset rows(connection);
  if (!rows.Open(FormatW(u"select ARRAYS, QUESTIONNAIRES, UNREAD, HANDED_OVER, INCOMPLETE, TEMPLATES_UNREAD from "
                         u"SALVAGED where BACKUP = '%s'",
                         EscapeSqlQuotes(backup).c_str()),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  rows.MoveFirst();
  if (rows.IsEof()) return false;
  o.arrays = rows.GetInt(0);
  o.questionnaires = rows.GetInt(1);
  o.unread = rows.GetInt(2);
  o.handedOver = rows.GetInt(3) != 0;
  o.incomplete = rows.GetInt(4);
  o.templatesUnread = rows.GetInt(5);
  return true;
}

int32_t Count(DbConnection& connection, const std::u16string& sql) {
  ReportingRecordset rows(connection);
  if (!rows.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text)) return 0;
  rows.MoveFirst();
  return rows.IsEof() ? 0 : rows.GetInt(0);
}

void DeleteQuestionnaires(DbConnection& connection, const std::u16string& where) {
  ExecuteSql(connection, u"delete from anketa_text where ank_kod in (select kod from anketa " + where + u")");
  ExecuteSql(connection, u"delete from anketa " + where);
}

struct Listed {
  int32_t kod, templateKod;
  std::u16string name;
};

std::vector<Listed> ListArrays(DbConnection& connection) {
  std::vector<Listed> arrays;
  ReportingRecordset rows(connection);
  if (!rows.Open(u"select kod, pass_kod, name from arrays", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                 DbSourceKind::Text))
    return arrays;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    DbValue name = rows.GetValue(2);
    arrays.push_back({rows.GetInt(0), rows.GetInt(1), name.kind() == DbValueKind::Text ? name.text() : u""});
  }
  return arrays;
}

void LeaveOutArray(DbConnection& connection, const Listed& a) {
  DeleteQuestionnaires(connection, FormatW(u"where array_kod = %d", a.kod));
  ExecuteSql(connection, FormatW(u"delete from arrays where kod = %d", a.kod));
}

// The templates some of whose rows could not be read. The rows keep their
// rowids, and an import writes a template's rows one after the other, the
// templates in the order of their keys: a stretch that could not be read
// belongs to the templates from the one of the row before it to the one of
// the row after it.
std::vector<std::pair<int32_t, int32_t>> DamagedTemplateKeys(DbConnection& connection,
                                                             const std::vector<LostRows>& lost) {
  std::vector<std::pair<int32_t, int32_t>> spans;  // keys from, to
  constexpr int32_t kAll = std::numeric_limits<int32_t>::max();
  for (const LostRows& range : lost) {
    const char16_t* column = nullptr;
    for (const auto& [table, kod] : TemplateTables)
      if (range.table == table) column = kod;
    if (!column) continue;
    const std::u16string table = Utf8ToWide(range.table);
    const auto neighbour = [&](const char16_t* sql, int64_t rowid, int32_t none) {
      DbRecordset rows(connection);
      if (!rows.Open(FormatW(sql, column, table.c_str(), static_cast<long long>(rowid)), DbCursorType::ForwardOnly,
                     DbLockType::ReadOnly, DbSourceKind::Text) ||
          !rows.MoveFirst() || rows.IsEof())
        return none;
      return rows.GetInt(0);
    };
    const int32_t before =
        neighbour(u"select %s from %s where rowid < %lld order by rowid desc limit 1", range.from, -kAll);
    const int32_t after =
        range.to == std::numeric_limits<int64_t>::max()
            ? kAll
            : neighbour(u"select %s from %s where rowid > %lld order by rowid limit 1", range.to, kAll);
    spans.emplace_back(std::min(before, after), std::max(before, after));
  }
  return spans;
}

// A template that was not read whole would lay its questionnaires out wrong
// in their files: its arrays stay in the old file, each logged. Returns how
// many arrays stay.
int32_t LeaveOutDamagedTemplates(const std::u16string& backup, const std::vector<LostRows>& lost) {
  DbConnection connection(DatabasePath);
  const auto spans = DamagedTemplateKeys(connection, lost);
  int32_t leftOut = 0;
  for (const Listed& a : ListArrays(connection)) {
    bool damaged = false;
    for (const auto& [from, to] : spans) damaged = damaged || (a.templateKod >= from && a.templateKod <= to);
    if (!damaged) {
      Template t;
      // A template of no question lost them all.
      damaged = t.Load(a.templateKod, false) && t.questionCount() == 0 &&
                Count(connection, FormatW(u"select count(*) from anketa where array_kod = %d", a.kod)) > 0;
    }
    if (!damaged) continue;
    LogPrintf("Array %S: its template could not be read whole; its questionnaires stay in %S", a.name.c_str(),
              backup.c_str());
    LeaveOutArray(connection, a);
    ++leftOut;
  }
  return leftOut;
}

// Leaves out of the copied rows what the export could not write (an array
// whose template was lost, a questionnaire whose answers do not load), so
// that one such row does not keep every other from the main PC. Returns how
// many parts were left out; each is logged, and stays in the old file.
int32_t LeaveOutUnloadable(const std::u16string& backup) {
  DbConnection connection(DatabasePath);
  int32_t leftOut = 0;
  for (const Listed& a : ListArrays(connection)) {
    Template t;
    if (!t.Load(a.templateKod, false)) {
      LogPrintf("Array %S: its template cannot be read; its questionnaires stay in %S", a.name.c_str(), backup.c_str());
      LeaveOutArray(connection, a);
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

// The codes of each classifier, as far as they were read.
std::map<int32_t, std::set<int32_t>> ClassifierCodes(DbConnection& connection) {
  std::map<int32_t, std::set<int32_t>> codes;
  ReportingRecordset rows(connection);
  if (!rows.Open(u"select codetbl_kod, code from codetbl_value", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                 DbSourceKind::Text))
    return codes;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) codes[rows.GetInt(0)].insert(rows.GetInt(1));
  return codes;
}

bool AllowedValue(const Question& q, const Answer& a, const std::map<int32_t, std::set<int32_t>>& codes) {
  const auto isAlternative = [&](int32_t code) {
    for (const Alternative& alt : q.alternatives)
      if (alt.kod == code) return true;
    return false;
  };
  const auto inRanges = [&](double x) {
    if (q.validRanges.empty()) return true;
    for (const AnswerRange& r : q.validRanges)
      if (r.from <= x && x <= r.to) return true;
    return false;
  };
  switch (q.type) {
    case SingleChoice: return isAlternative(a.IntValue());
    case MultipleChoice:
      for (int32_t code = 1; code <= AlternativeSet::Bits; ++code)
        if (a.choices.Contains(code) && !isAlternative(code)) return false;
      return true;
    case YesNo: return a.IntValue() == 1 || a.IntValue() == 2;
    case YesNoDontKnow: return a.IntValue() >= 1 && a.IntValue() <= 3;
    case Integer: return inRanges(a.IntValue());
    case Real: return std::isfinite(a.RealValue()) && inRanges(a.RealValue());
    case Text: return true;
    default: {
      if (!q.IsClassifier()) return true;
      const auto it = codes.find(q.type);
      return it != codes.end() && it->second.count(a.IntValue()) > 0;
    }
  }
}

// Rows read around damage can have lost their text rows, the end of their
// answer blob, or hold values no question allows: such questionnaires go
// into an array of their own beside theirs, named so that the main PC sees
// they were salvaged and what they lack. Returns how many moved.
int32_t SetIncompleteApart() {
  DbConnection connection(DatabasePath);
  const auto codes = ClassifierCodes(connection);
  const SystemTime now = GetLocalTime();
  const std::u16string date = FormatW(u"%04d%02d%02d", now.year, now.month, now.day);
  int32_t moved = 0;
  for (const Listed& a : ListArrays(connection)) {
    Template t;
    if (!t.Load(a.templateKod, false)) continue;
    Questionnaire q;
    q.refreshCountersOnLoad = false;
    q.OpenArray(t, a.kod);
    std::vector<int32_t> incomplete;
    bool textsLost = false, answersLost = false, valuesWrong = false;
    {
      ReportingRecordset rows(connection);
      if (!rows.Open(
              FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d", a.kod),
              DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
        continue;
      for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
        const uint8_t* blob = nullptr;
        size_t length = 0;
        if (!rows.GetBytes(3, blob, length) || !q.LoadFromRow(connection, rows)) continue;
        bool texts = false, answers = length < static_cast<size_t>(t.AnswerLength()), values = false;
        size_t at = 0;
        for (int32_t i = 0; i < t.questionCount(); ++i) {
          const Question& question = t.questions[static_cast<size_t>(i)];
          const Answer& answer = q.answers[static_cast<size_t>(i)];
          const size_t size = static_cast<size_t>(t.AnswerSize(i));
          // An answered text leaves a mark in its slot; the text is a row of its own.
          if (question.type == Text && at < length && blob[at] != 0xFF && (!answer.text || answer.text->empty()))
            texts = true;
          if (!answer.empty && !AllowedValue(question, answer, codes)) values = true;
          at += size;
        }
        if (!texts && !answers && !values) continue;
        incomplete.push_back(q.kod);
        textsLost = textsLost || texts;
        answersLost = answersLost || answers;
        valuesWrong = valuesWrong || values;
      }
    }
    if (incomplete.empty()) continue;
    std::u16string missing;
    for (const auto& [lost, what] :
         {std::pair{textsLost, u"texts"}, std::pair{answersLost, u"answers"}, std::pair{valuesWrong, u"values"}})
      if (lost) missing += (missing.empty() ? u"" : u", ") + std::u16string(what);
    const std::u16string suffix = u" salvaged " + date + u" (incomplete: " + missing + u")";
    constexpr size_t kNameLimit = 80;
    const std::u16string name = a.name.substr(0, suffix.size() < kNameLimit ? kNameLimit - suffix.size() : 0) + suffix;
    const int32_t kod = Count(connection, u"select max(kod) from arrays") + 1;
    ExecuteSql(connection, FormatW(u"insert into arrays (pass_kod, kod, name) values (%d, %d, '%s')", a.templateKod,
                                   kod, EscapeSqlQuotes(name).c_str()));
    std::u16string list;
    for (int32_t n : incomplete) list += (list.empty() ? u"" : u", ") + FormatW(u"%d", n);
    ExecuteSql(connection, FormatW(u"update anketa set array_kod = %d where kod in (%s)", kod, list.c_str()));
    LogPrintf("Array %S: %d questionnaire(s) lost %S; they are handed over as array %S", a.name.c_str(),
              static_cast<int32_t>(incomplete.size()), missing.c_str(), name.c_str());
    moved += static_cast<int32_t>(incomplete.size());
  }
  return moved;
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

// Empties what a salvage copies into the database (a run cut off earlier may
// have left copied rows). Quietly: on a full disk even emptying an empty
// table can fail, and the salvage says so itself.
void ClearSalvageRows() {
  DbConnection connection(DatabasePath);
  for (const char16_t* table : {u"arrays", u"anketa", u"anketa_text", u"passports", u"passport", u"alts", u"range",
                                u"codetbls", u"codetbl_value", u"logrules", u"logrulesval", u"logrule_msg"})
    RunQuietly(connection, std::u16string(u"delete from ") + table);
  if (EnsureJournalTables(connection)) RunQuietly(connection, u"delete from entry_journal");
}

// The database holds nothing of the user's: no template, array or
// interrupted interview.
bool DatabaseHoldsNothing() {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen()) return false;
  for (const char16_t* sql : {u"select count(*) from passports", u"select count(*) from arrays",
                              u"select count(*) from anketa", u"select count(*) from codetbls"})
    if (Count(connection, sql) != 0) return false;
  return !JournalExists();
}

bool HasSalvagedTable() {
  DbConnection connection(DatabasePath);
  DbRecordset rows(connection);
  return rows.Open(u"select name from sqlite_master where type = 'table' and lower(name) = 'salvaged'",
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

// A backup set aside by a start that was cut off before it noted the salvage
// (as an earlier version could be) is salvaged as if noted, when the
// database holds nothing that the salvage would mix with it.
bool NoteUnsettledBackup(std::u16string& backup, bool& damaged) {
  if (!SettledBackupsKnown() && HasSalvagedTable()) {
    // An earlier version salvaged into this database: its backups are done.
    for (const std::u16string& b : DatabaseBackups()) RecordSettledBackup(b, "salvaged");
    return false;
  }
  backup = UnsettledBackup();
  if (backup.empty()) return false;
  if (!DatabaseHoldsNothing()) {
    LogPrintf("%S was set aside and never read; it is read once the database is empty again", backup.c_str());
    return false;
  }
  damaged = CheckDatabaseFile(backup.c_str()).condition == DbFileCondition::Damaged;
  LogPrintf("%S was set aside by a start that was cut off", backup.c_str());
  return WritePendingSalvage(backup, damaged);
}

enum class Salvaged { None, Done, Unfinished };

Salvaged SalvageOne(WindowHandle owner) {
  std::u16string backup;
  bool damaged = false;
  OpenExchangeLog();
  if (!ReadPendingSalvage(backup, damaged) && !NoteUnsettledBackup(backup, damaged)) {
    CloseExchangeLog();
    return Salvaged::None;
  }
  if (!FileExists(backup)) {
    // Noted by a start cut off before the file moved; the file is still the
    // database, or was put back.
    LogPrintf("%S is not there: nothing to read", backup.c_str());
    ClearPendingSalvage();
    CloseExchangeLog();
    return Salvaged::Done;
  }
  SetWaitCursor(true);
  SalvageOutcome o;
  bool unfinished = false;
  if (FindSalvaged(backup, o)) {
    // Handed over by a run that was cut off before it told the user.
    LogPrintf("%S was salvaged already", backup.c_str());
  } else {
    LogPrintf("Reading what is left in %S", backup.c_str());
    // Nothing else can be in the database: the user gets the main dialog
    // only after the salvage.
    ClearSalvageRows();
    SalvageReport report;
    if (CopyReadableRows(backup, report, {"ENTRY_JOURNAL"})) {
      GiveArraysBack(backup);
      o.templatesUnread = LeaveOutDamagedTemplates(backup, report.lostRanges);
      // An interview cut off in the old file goes with its array, as before an import.
      SaveJournalIntoArray();
      o.unread = report.unreadableParts + LeaveOutUnloadable(backup);
      o.incomplete = SetIncompleteApart();
      {
        DbConnection connection(DatabasePath);
        o.arrays = Count(connection, u"select count(*) from arrays");
        o.questionnaires = Count(connection, u"select count(*) from anketa");
      }
      // What goes into files leaves the database, which is new again, in the
      // one step that also records the salvage as done.
      const auto done = [&](DbConnection& c) {
        return ClearTemplateTables(c) == 0 && ExecuteSql(c, u"delete from entry_journal") &&
               RecordSalvaged(c, backup, o);
      };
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
    } else if (report.writeFailed) {
      // No room to store what was read: it is read again at the next start.
      unfinished = true;
      ClearSalvageRows();
      LogPrintf("%S is read again at the next start\r\n", backup.c_str());
    } else {
      o.unread = report.unreadableParts > 0 ? report.unreadableParts : 1;
    }
    if (!unfinished)
      LogPrintf("%d questionnaire(s) of %d array(s) read from %S\r\n", o.questionnaires, o.arrays, backup.c_str());
  }
  if (!unfinished) {
    RecordSettledBackup(backup, "salvaged");
    ClearPendingSalvage();
    DbConnection connection(DatabasePath);
    ExecuteSql(connection, u"delete from SALVAGED");
  }
  SetWaitCursor(false);
  // A sound file set aside for want of OPTIONS (left by a creation cut off)
  // lost nothing unless it held arrays: tables it lacks are no loss.
  if (damaged || o.arrays > 0 || o.templatesUnread > 0 || unfinished) {
    std::u16string text = LoadTextFilled(damaged ? IDS_DB_DAMAGED_KEPT_AS : IDS_DB_UNUSABLE_KEPT_AS, {backup});
    if (unfinished) {
      text += u"\n" + LoadText(IDS_DB_SALVAGE_UNFINISHED);
    } else if (o.arrays == 0) {
      if (o.templatesUnread == 0) text += u"\n" + LoadText(IDS_DB_NOTHING_READ);
    } else {
      text += u"\n" + LoadTextFilled(IDS_DB_HANDED_OVER, {FormatW(u"%d", o.questionnaires), FormatW(u"%d", o.arrays)});
      if (o.incomplete > 0) text += u"\n" + LoadTextFilled(IDS_DB_INCOMPLETE, {FormatW(u"%d", o.incomplete)});
      if (!o.handedOver) text += u"\n" + LoadText(IDS_DB_STAY_FOR_SYNCH);
    }
    if (o.templatesUnread > 0)
      text += u"\n" + LoadTextFilled(IDS_DB_TEMPLATES_UNREAD, {FormatW(u"%d", o.templatesUnread)});
    if (o.unread > 0 && !unfinished) text += u"\n" + LoadText(IDS_DB_PARTS_UNREAD);
    MessageBoxText(owner, text, IDS_ERROR, MB_OK);
    // The user sees what is missing or failed, as after a failed Synch.
    if (o.unread > 0 || o.templatesUnread > 0 || !o.handedOver || unfinished) ShowExchangeLog();
  }
  CloseExchangeLog();
  return unfinished ? Salvaged::Unfinished : Salvaged::Done;
}

}  // namespace

void SalvageSetAsideDatabase(WindowHandle owner) {
  // Each backup waiting in turn; a bound, so that a start always ends.
  for (int n = 0; n < 16; ++n)
    if (SalvageOne(owner) != Salvaged::Done) break;
}
