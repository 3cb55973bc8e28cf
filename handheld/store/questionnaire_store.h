// The questionnaire tables (ANKETA, ANKETA_TEXT) as the engine reads and
// writes one questionnaire: its row by KOD, by key and by position, the
// array's counters and KODs, key claims, and the rows of a save. The
// recordsets are the caller's: it reads the columns of QuestionnaireColumns
// (which is why this header brings the database layer's types with it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/db/db.h"

// The columns every questionnaire query returns, in this order.
enum QuestionnaireColumn { ColumnKod, ColumnStatus, ColumnKey, ColumnAnswers, ColumnInDate, ColumnLastDate };

// The largest KOD of every array, 0 when none.
int32_t LargestQuestionnaireKod();
// The array's name; false when there is no such array or the query failed.
bool ReadArrayName(int32_t arrayKod, std::u16string& name);

// The single values the counters come from; false when the query failed.
bool FindUnkeyedQuestionnaire(DbRecordset& rows, int32_t arrayKod, bool& found);
bool CountArrayQuestionnaires(DbRecordset& rows, int32_t arrayKod, int32_t& count, int32_t& keyed);
// The array's count as the database keeps it (QX_ARRAY_COUNTS, made with the
// query indexes); false when that table is missing (pass a recordset that
// shows nothing: CountArrayQuestionnaires is then the way).
bool ReadArrayCount(DbRecordset& rows, int32_t arrayKod, int32_t& count);
bool ArrayKeyRange(DbRecordset& rows, int32_t arrayKod, int32_t& largest, int32_t& smallest);
// How many rows of the array have `kod`; false when the query failed.
bool CountQuestionnaireRows(DbRecordset& rows, int32_t arrayKod, int32_t kod, int32_t& count);

// Opens the array's KODs in ascending order (one column).
bool OpenArrayKods(DbRecordset& rows, int32_t arrayKod);
// Opens the questionnaire rows: of one KOD, of one key, or every row of the
// array by KOD (a static cursor, for a move to the n-th).
bool OpenQuestionnaireByKod(DbRecordset& rows, int32_t arrayKod, int32_t kod);
bool OpenQuestionnaireByKey(DbRecordset& rows, int32_t arrayKod, int32_t key);
bool OpenQuestionnairesByKod(DbRecordset& rows, int32_t arrayKod);
// The same read once in order, for the array file.
bool StreamQuestionnairesByKod(DbRecordset& rows, int32_t arrayKod);
// Opens the text answers of questionnaire `kod`: ITEM_KOD, TEXT2.
bool OpenQuestionnaireTexts(DbRecordset& rows, int32_t kod);
// True when the query ran; `taken` when a questionnaire of the array other
// than `kod` has the key.
bool KeyTakenByAnother(int32_t arrayKod, int32_t key, int32_t kod, bool& taken);
// True when questionnaire `kod` of the array is stored; quiet.
bool QuestionnaireStored(int32_t kod, int32_t arrayKod);

// The rows of a save, within the caller's transaction. `step` hears each
// row or field as it is stored ("delete", "addnew", "field:KOD" ...).
using StoreStep = void (*)(const char* step);
struct QuestionnaireRow {
  int32_t kod = 0, arrayKod = 0, templateKod = 0, status = 0, key = 0;
  DbValue inDate, lastDate;
  std::vector<uint8_t> answers;
};
bool DeleteQuestionnaireRows(DbConnection& connection, int32_t kod);
bool InsertQuestionnaireRow(DbConnection& connection, QuestionnaireRow row, StoreStep step);
bool InsertQuestionnaireText(DbConnection& connection, int32_t kod, int32_t itemCode, const std::u16string& text);
