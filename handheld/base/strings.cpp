// The string table: every text id with its English text, the fallback of
// the language files.
#include "handheld/base/strings.h"

#include <algorithm>
#include <iterator>

#include "handheld/base/ids.h"

namespace {

// Maps text ids to fixed English texts through a table built at compile time. The entries stand in
// ascending order of id, and ResourceString relies on that order for its binary search; a
// static_assert stops the build when the order is broken or an id is repeated. ResourceStringIds
// walks the same table, so the ids it reports are exactly those that can be looked up. The table
// is constant, so the calls need no set-up and no order.
struct Entry {
  // The sort key. A new entry goes where its number puts it, not simply at the end, and needs a
  // name in QERN_TEXT_IDS as well, since ids_test compares the two lists in both directions.
  int id;
  // Kept raw: a text may still begin with a prefix, as in 2>Options, which TranslateCaption takes
  // off or replaces, and may hold %s and %d places. LoadTextFilled fills such places in order, so
  // swapping two of them changes which value lands where.
  const char16_t* text;
};

// Sorted by id, each id once.
constexpr Entry kStrings[] = {
    {IDS_TITLE, u"Brenik QERN"},
    {IDS_OPTIONS, u"2>Options"},
    {IDS_ABOUT, u"1>About"},
    {IDS_ALL, u" <All>"},
    {IDS_STATUS_CORRECT, u"Correct"},
    {IDS_STATUS_WITH_ERRORS, u"With errors"},
    {IDS_ARRAY_EXISTS, u"The array with this name already exists"},
    {IDS_DELETE_ARRAY_QUESTION, u"Are you sure you want to delete this array?"},
    {IDS_DELETE, u"Delete"},
    {IDS_ERROR, u"Error"},
    {IDS_SELECT_ONE_TEMPLATE, u"Please select one of the templates"},
    {IDS_INVALID_INTEGER, u"Invalid integer number"},
    {IDS_INVALID_NUMBER, u"Invalid number"},
    {IDS_NO_ANSWER_NOT_ALLOWED, u"No answer is not allowed"},
    {IDS_ENTER_COMMENT, u"Please enter text comment"},
    {IDS_WRONG_CODE, u"Wrong code"},
    {IDS_OUT_OF_INTERVALS, u"The number does not fit into the intervals: %s"},
    {IDS_SELECT_ALTERNATIVE, u"Please select an alternative"},
    {IDS_ENTER_ARRAY_NAME, u"Please enter array name"},
    {IDS_LAST_QUESTION, u"This is the last question of the questionnaire"},
    {IDS_ERROR_LOADING_TEMPLATE, u"Error loading template"},
    {IDS_ERROR_INITIALIZING_ARRAY, u"Error initializing questionnaire array"},
    {IDS_ERROR_OPENING_QUESTIONNAIRE, u"Error opening questionnaire"},
    {IDS_ENTER_QUESTIONNAIRE_NUMBER, u"Enter new questionnaire No"},
    {IDS_KEY_NOT_FOUND, u"Key not found"},
    {IDS_ENTER_NUMBER, u"Please enter the number"},
    {IDS_SELECT_VALUE, u"Please select one other values from list"},
    {IDS_CLASSIFIER_COLUMNS, u"Code, Value"},
    {IDS_KEY_EXISTS, u"This key already exists"},
    {IDS_SELECT_ERROR, u"Please select error from the list"},
    {IDS_QUESTIONNAIRE_NOT_FINISHED,
     u"The questionnaire is not finished yet. You will lose all entered data. Continue?"},
    {IDS_WARNING, u"Warning"},
    {IDS_DATABASE_ACCESS_ERROR, u"Error accessing database"},
    {IDS_FATAL_ERROR, u"Fatal Error"},
    {IDS_IMPORTING_TEMPLATES, u"Importing new templates..."},
    {IDS_CANNOT_CREATE_DIRECTORIES, u"Cannot create directories"},
    {IDS_NEW_QUESTIONNAIRE_QUESTION, u"Do you want to enter a new questionnaire?"},
    {IDS_QUESTION, u"Question"},
    {IDS_EXPORTING_ARRAYS, u"Exporting arrays..."},
    {IDS_SYNCHRONIZING, u"Synchronizing..."},
    {IDS_SYNCH_QUESTION,
     u"All entered arrays will be prepared for copying to the main PC and then deleted from the "
     u"handheld. \nAre you sure you want to continue?"},
    {IDS_EXIT_QUESTION, u"Are you sure you want to exit application?"},
    {IDS_CLOSE, u"Close"},
    {IDS_DATABASE_OBSOLETE, u"The database is obsolete or corrupted. It must be recreated.\nContinue?"},
    {IDS_VIEWING_ARRAY, u"Viewing array"},
    {IDS_APPENDING_ARRAY, u"Appending array"},
    {IDS_EDITING_ARRAY, u"Editing array"},
    {IDS_WAITING_FOR_FOLDER, u"Waiting for another program to finish with the exchange folder..."},
    {IDS_DISK_FULL, u"The disk is full. Nothing was handed over; free some space and try again."},
    {IDS_DB_DAMAGED_KEPT_AS, u"The database was damaged. It has been kept as %s and a new database has been made."},
    {IDS_DB_UNUSABLE_KEPT_AS,
     u"The database could not be used. It has been kept as %s and a new database has been made."},
    {IDS_DB_HANDED_OVER,
     u"%d questionnaire(s) of %d array(s) could still be read and are now in array files in the Sync folder."},
    {IDS_DB_NOTHING_READ, u"No questionnaire could be read from it."},
    {IDS_DB_STAY_FOR_SYNCH,
     u"They could not be written to array files and stay in the database: send them with Synch."},
    {IDS_DB_PARTS_UNREAD, u"Some data could not be read. The log lists what is missing."},
    {IDS_DB_NO_ROOM_TO_SET_ASIDE,
     u"The database cannot be used, and there is no room to set it aside and make a new one. It has been left as "
     u"it is. Free some storage memory and start QERN again."},
    {IDS_DB_SALVAGE_UNFINISHED,
     u"The storage memory is full, so what it still holds could not be read yet. Free some storage memory: QERN "
     u"finishes reading it at the next start."},
    {IDS_DB_INCOMPLETE,
     u"%d of them lost parts of their answers; they are in arrays of their own marked \"(incomplete)\"."},
    {IDS_DB_TEMPLATES_UNREAD,
     u"The questionnaires of %d array(s) stay in the old file: their template could not be read whole."},
    {IDS_CHARACTER_NOT_SENT,
     u"The character \"%s\" cannot be sent to the main PC: this handheld writes code page %s (the value ACP under "
     u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Nls\\CodePage)"},
    {IDS_WHOLE_NUMBER_RANGE, u"Only whole numbers from -16777216 to 16777216 can be sent to the main PC"},
    // The interrupted interview (the interview journal).
    {IDS_INTERRUPTED_INTERVIEW,
     u"An interview was cut off before it was saved.\nArray: %s\nQuestionnaire No.: %d\nLast written: %s\n"
     u"Answers: %d\n\nContinue it? (No discards it)"},
    {IDS_INTERRUPTED_CAPTION, u"Interrupted interview"},
    {IDS_DISCARD_INTERVIEW, u"The answers of the interrupted interview will be lost. Discard it?"},
    {IDS_JOURNAL_FAILED,
     u"The answers cannot be kept safe against an interruption (%s). The interview goes on and is stored when "
     u"it is saved."},
    {IDS_QUESTIONNAIRE_COUNT, u"Questionnaires: %d"},
    {IDS_CODE_FILTER_CUE, u"Code"},
    {IDS_VALUE_FILTER_CUE, u"Value"},
    {IDS_DIGITS_ONLY, u"Only digits can be typed here"},
    {IDS_IMPORT_SUMMARY, u"Templates imported: %d\nClassifiers imported: %d"},
    {IDS_SYNCH_SUMMARY, u"Prepared for the main PC:\nArrays: %d\nQuestionnaires: %d"},
    {IDS_SETTINGS_TOO_LARGE,
     u"The settings file %s is too large to be read (more than 1 MB). QERN starts with its default settings and "
     u"cannot keep changes to them until the file is repaired."},
    {IDS_SYNCH_WAITING,
     u"The arrays are waiting for the main PC. Press Synch again to go on working on this handheld."},
    {IDS_NAMES_REPLACED, u"Names with characters the main PC cannot read: %d (sent with '_' in their place)"},
    {IDS_NOT_IN_CLASSIFIER, u"not in the classifier %s"},
    {IDS_INVALID_NUMBER_COMMA, u"Invalid number. The decimal separator is a point: %s"},
    {IDS_INTERVAL, u"%s to %s"},
    {IDS_RULE_LESS, u"%s is less than %s"},
    {IDS_RULE_GREATER, u"%s is more than %s"},
    {IDS_RULE_NOT_GREATER, u"%s is not more than %s"},
    {IDS_RULE_NOT_LESS, u"%s is not less than %s"},
    {IDS_RULE_EQUAL, u"%s is %s"},
    {IDS_RULE_NOT_EQUAL, u"%s is not %s"},
    {IDS_RULE_NO_ANSWER, u"%s is not answered"},
    {IDS_RULE_IS_ANSWERED, u"%s is answered"},
    {IDS_RULE_NO_ANSWER_IN_SOME, u"one of %s to %s is not answered"},
    {IDS_RULE_SOME_IS_ANSWERED, u"one of %s to %s is answered"},
    {IDS_RULE_IN, u"%s is one of %s"},
    {IDS_RULE_NOT_IN, u"%s is none of %s"},
    {IDS_RULE_AND, u"and"},
    {IDS_RULE_OR, u"or"},
};

// Fails the build unless each id is greater than the one before it: adjacent_find looks for a pair
// with a.id >= b.id, and reaching the end means there is none. So 10, 12, 12 is caught for the
// repeat and 10, 15, 12 for the order, while 10, 12, 15 passes. Comparing neighbours is enough to
// prove the whole table ascending. Without this check a misplaced entry would compile, and the
// binary search could miss ids that are in the table.
static_assert(std::adjacent_find(std::begin(kStrings), std::end(kStrings),
                                 [](const Entry& a, const Entry& b) { return a.id >= b.id; }) == std::end(kStrings));

}  // namespace

// The ids come out in table order, which the static_assert above makes ascending and free of
// repeats. Each call builds a new vector that belongs to the caller; ids_test uses it to find ids
// without a name and names without a text.
std::vector<int> ResourceStringIds() {
  std::vector<int> ids;
  for (const Entry& e : kStrings) ids.push_back(e.id);
  return ids;
}

// The pointer returned refers to a string literal, so it stays valid for the whole run and must
// not be freed. A caller has to be ready for null when the id may be unknown.
const char16_t* ResourceString(int id) {
  // lower_bound gives the first entry whose id is not below the one sought, which need not be a
  // match: with ids 10, 12 and 15, a search for 12 stops at 12, but one for 13 stops at 15.
  auto it =
      std::lower_bound(std::begin(kStrings), std::end(kStrings), id, [](const Entry& e, int v) { return e.id < v; });
  // The order of the tests matters: an id above the last one yields the end, which must not be
  // dereferenced. The comparison of ids then turns a near miss, such as 13 landing on 15, into
  // null.
  return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}
