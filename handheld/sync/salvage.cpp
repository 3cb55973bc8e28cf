// The salvage of a database file the start-up check set aside: what can be
// read is copied, checked, handed over as array files, and the user told.
#include "handheld/sync/salvage.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "handheld/db/recovery.h"
#include "handheld/engine/journal.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/salvage_rows.h"
#include "handheld/store/schema.h"
#include "handheld/sync/export.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/import.h"
#include "handheld/sync/log_viewer.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

// A template that was not read whole would lay its questionnaires out wrong
// in their files: its arrays stay in the old file, each logged. Returns how
// many arrays stay.
int32_t LeaveOutDamagedTemplates(const std::u16string& backup, const std::vector<LostRows>& lost) {
  DbConnection connection(DatabasePath);
  const auto spans = DamagedTemplateKeys(connection, lost);
  int32_t leftOut = 0;
  for (const QuestionnaireArray& a : ListArrayRows(connection)) {
    bool damaged = false;
    for (const auto& [from, to] : spans) damaged = damaged || (a.passKod >= from && a.passKod <= to);
    if (!damaged) {
      Template t;
      // A template of no question lost them all.
      damaged = t.Load(a.passKod, false) && t.questionCount() == 0 && CountArrayRows(connection, a.kod) > 0;
    }
    if (!damaged) continue;
    LogPrintf("Array %S: its template could not be read whole; its questionnaires stay in %S", a.name.c_str(),
              backup.c_str());
    DeleteArrayWithQuestionnaires(connection, a.kod);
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
  for (const QuestionnaireArray& a : ListArrayRows(connection)) {
    Template t;
    if (!t.Load(a.passKod, false)) {
      LogPrintf("Array %S: its template cannot be read; its questionnaires stay in %S", a.name.c_str(), backup.c_str());
      DeleteArrayWithQuestionnaires(connection, a.kod);
      ++leftOut;
      continue;
    }
    Questionnaire q;
    q.refreshCountersOnLoad = false;
    q.OpenArray(t, a.kod);
    std::vector<int32_t> unloadable;
    {
      ReportingRecordset rows(connection);
      if (!OpenArrayRows(rows, a.kod)) continue;
      for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
        int32_t reason = 0;
        if (!q.LoadFromRow(connection, rows, &reason) && reason != LoadReasonNoBlob)
          unloadable.push_back(rows.GetInt(0));
      }
    }
    for (int32_t kod : unloadable) {
      LogPrintf("Questionnaire No. %d of array %S cannot be read; it stays in %S", kod, a.name.c_str(), backup.c_str());
      DeleteSalvagedQuestionnaire(connection, kod);
      ++leftOut;
    }
  }
  return leftOut;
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
  for (const QuestionnaireArray& a : ListArrayRows(connection)) {
    Template t;
    if (!t.Load(a.passKod, false)) continue;
    Questionnaire q;
    q.refreshCountersOnLoad = false;
    q.OpenArray(t, a.kod);
    std::vector<int32_t> incomplete;
    bool textsLost = false, answersLost = false, valuesWrong = false;
    {
      ReportingRecordset rows(connection);
      if (!OpenArrayRows(rows, a.kod)) continue;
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
    MoveIntoNewArray(connection, a.passKod, name, incomplete);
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
  for (const auto& [array, templateKod] : ArraysWithoutRow(connection)) {
    LogPrintf("Array No. %d is not in %S any more: its questionnaires are handed over as array #%d", array,
              backup.c_str(), array);
    InsertArrayRow(connection, templateKod, array, FormatW(u"#%d", array));
  }
}

// Empties what a salvage copies into the database (a run cut off earlier may
// have left copied rows). Quietly: on a full disk even emptying an empty
// table can fail, and the salvage says so itself.
void ClearSalvageRows() {
  DbConnection connection(DatabasePath);
  ClearSalvagedTables(connection);
  if (EnsureJournalTables(connection)) ClearJournalRows(connection, true);
}

// The database holds nothing of the user's: no template, array or
// interrupted interview.
bool DatabaseHoldsNothing() {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen()) return false;
  return StoreHoldsNoRows(connection) && !JournalExists();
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
        CountSalvagedRows(connection, o.arrays, o.questionnaires);
      }
      // What goes into files leaves the database, which is new again, in the
      // one step that also records the salvage as done.
      const auto done = [&](DbConnection& c) {
        return ClearTemplateTables(c) == 0 && ClearJournalRows(c, false) && RecordSalvaged(c, backup, o);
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
    ForgetSalvaged(connection);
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
