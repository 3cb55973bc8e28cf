// The operations on whole arrays of questionnaires (tables ARRAYS and ANKETA):
// create, copy, rename, delete, count, the name check, and the lookups of an
// array's template and of questionnaire numbers that the entry dialog needs.
// A failing statement has been shown to the user when an operation fails.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DbConnection;
class DbRecordset;

// One row of ARRAYS.
struct QuestionnaireArray {
  int32_t passKod = 0;  // the template's key
  int32_t kod = 0;      // the array's key
  std::u16string name;  // at most 80 characters
};

// The new array's key, or 0.
int32_t CreateArray(int32_t templateKod, const std::u16string& name);
// Copies the array's questionnaires (answers, status, numbers) into a new array
// named `name`, all or nothing. The source key on success, 0 on failure.
int32_t CopyArray(int32_t sourceKod, const std::u16string& name);
// True when the table could be opened (also when no array has the key).
bool RenameArray(int32_t arrayKod, const std::u16string& name);
// Removes the array with its questionnaires and their text answers.
bool DeleteArray(int32_t arrayKod);
// Removes the array when it holds no questionnaire; true when it has some or
// was removed.
bool DeleteArrayIfEmpty(int32_t arrayKod);
// True when an array other than `excludeKod` (-1: none) has the name; shows
// "The array with this name already exists" then.
bool ArrayNameExists(const std::u16string& name, int32_t excludeKod);
// Number of arrays, -1 when the query failed.
int32_t CountArrays();
// Number of questionnaires of each array that has any (array key, count), in
// no particular order; empty when the query failed.
std::vector<std::pair<int32_t, int32_t>> CountQuestionnairesByArray();
// The main dialog's array list: KOD, NAME, of every array (templateKod 0)
// or of one template's.
std::u16string ArrayListQuery(int32_t templateKod);
// Opens every array (KOD, PASS_KOD, NAME) by template, for the export.
bool OpenArraysByTemplate(DbRecordset& rows);
// Empties the array tables in the caller's transaction; false at the first
// statement that fails.
bool ClearArrayRows(DbConnection& connection);
// Number of templates (rows of PASSPORTS), -1 when the query failed.
int32_t CountTemplates();
// The array's template key, 0 when there is no such array.
int32_t GetArrayTemplate(int32_t arrayKod);
// The nearest questionnaire number above (direction > 0) or below `number` in
// the array; true when there is one.
bool FindNeighbourKey(int32_t arrayKod, int32_t number, int32_t direction, int32_t& found);
bool QuestionnaireKeyExists(int32_t arrayKod, int32_t number);
