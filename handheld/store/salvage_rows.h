// The rows a salvage reads and rewrites in the database it copied a set-aside
// file into: the arrays and their questionnaires, the classifier codes, the
// templates whose rows were lost, and its own table SALVAGED (made at first
// use), which records in the transaction that empties the arrays what a
// salvage handed over, so that a salvage killed after it is not done twice.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "handheld/store/arrays.h"

class DbConnection;
class ReportingRecordset;
struct LostRows;

// What one salvage handed over, as SALVAGED keeps it.
struct SalvageOutcome {
  int32_t arrays = 0, questionnaires = 0, unread = 0, incomplete = 0, templatesUnread = 0;
  bool handedOver = true;
};

// Records the outcome for `backup` (in the caller's transaction).
bool RecordSalvaged(DbConnection& connection, const std::u16string& backup, const SalvageOutcome& o);
// The outcome recorded for `backup`; false when there is none.
bool FindSalvaged(const std::u16string& backup, SalvageOutcome& o);
// Forgets every recorded outcome (the user has been told).
void ForgetSalvaged(DbConnection& connection);
// True when the database has SALVAGED (an earlier version salvaged into it).
bool HasSalvagedTable();

// Every array row (none when the query failed, reported).
std::vector<QuestionnaireArray> ListArrayRows(DbConnection& connection);
// Removes the array row with its questionnaires and their texts.
void DeleteArrayWithQuestionnaires(DbConnection& connection, int32_t arrayKod);
// Removes one questionnaire with its texts.
void DeleteSalvagedQuestionnaire(DbConnection& connection, int32_t kod);
// Number of questionnaires of the array (0 when the query failed).
int32_t CountArrayRows(DbConnection& connection, int32_t arrayKod);
// Opens the array's questionnaire rows, in the columns of QuestionnaireColumns.
bool OpenArrayRows(ReportingRecordset& rows, int32_t arrayKod);
// Adds an array row under the next free key for the questionnaires `kods`,
// and moves them there. The new key.
int32_t MoveIntoNewArray(DbConnection& connection, int32_t templateKod, const std::u16string& name,
                         const std::vector<int32_t>& kods);
// The arrays (key, template) whose questionnaires have no array row.
std::vector<std::pair<int32_t, int32_t>> ArraysWithoutRow(DbConnection& connection);
// Adds an array row under its own key.
void InsertArrayRow(DbConnection& connection, int32_t templateKod, int32_t arrayKod, const std::u16string& name);
// The codes of each classifier, as far as they were read.
std::map<int32_t, std::set<int32_t>> ClassifierCodes(DbConnection& connection);
// The template keys (from, to) some of whose rows could not be read.
std::vector<std::pair<int32_t, int32_t>> DamagedTemplateKeys(DbConnection& connection,
                                                             const std::vector<LostRows>& lost);

// Empties every table a salvage copies into, quietly (on a full disk even
// emptying an empty table can fail, and the salvage says so itself).
void ClearSalvagedTables(DbConnection& connection);
// Empties the journal's table; `quietly` leaves a failure unreported.
bool ClearJournalRows(DbConnection& connection, bool quietly);
// True when no template, array, questionnaire or classifier is stored.
bool StoreHoldsNoRows(DbConnection& connection);
// Number of arrays and of questionnaires (0 for a query that failed).
void CountSalvagedRows(DbConnection& connection, int32_t& arrays, int32_t& questionnaires);
