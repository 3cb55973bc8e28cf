/*
 * Holds the built-in texts of the program in one table sorted by id and serves them in two ways.
 * ResourceString finds a single text by binary search, so it depends on the order of the table,
 * which a compile-time check enforces. ResourceStringIds lists the ids in table order, so that the
 * table can be compared with the named ids. The texts go out exactly as stored: number prefixes
 * such as "2>" and placeholders such as %s and %d are left for the caller to deal with. Nothing
 * here changes at run time, so the two functions share no mutable state.
 */
#include "handheld/shell/resources/strings.h"

#include <algorithm>
#include <iterator>

namespace {

// A row only points to its literal, which lives as long as the program; that lets the whole table
// be a compile-time constant.
struct Entry {
  int id;
  const char16_t* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {40002, u"Brenik QERN"},
    {40005, u"2>Options"},
    {40006, u"1>About"},
    {40007, u" <All>"},
    {40008, u"Correct"},
    {40009, u"With errors"},
    {40010, u"The array with this name already exists"},
    {40011, u"Are you sure you want to delete this array?"},
    {40012, u"Delete"},
    {40013, u"Error"},
    {40014, u"Please select one of the templates"},
    {40015, u"Invalid integer number"},
    {40016, u"Invalid number"},
    {40017, u"No answer is not allowed"},
    {40018, u"Please enter text comment"},
    {40019, u"Wrong code"},
    {40020, u"The number does fit into the intervals"},
    {40021, u"Please select an alternative"},
    {40022, u"Please enter array name"},
    {40023, u"This is the last question of the questionnaire"},
    {40024, u"Error loading template"},
    {40025, u"Error initializing questionnaire array"},
    {40026, u"Error opening questionnaire"},
    {40027, u"Enter new questionnaire No"},
    {40028, u"Key not found"},
    {40030, u"Please enter the number"},
    {40031, u"Please select one other values from list"},
    {40032, u"Code, Value"},
    {40033, u"This key already exists"},
    {40034, u"Please select error from the list"},
    {40035, u"The questionnaire is not finished yet. You will lose all entered data. Continue?"},
    {40036, u"Warning"},
    {40037, u"Error accessing database"},
    {40038, u"Fatal Error"},
    {40039, u"Importing new templates..."},
    {40040, u"Cannot create directories"},
    {40041, u"Do you want to enter a new questionnnaire?"},
    {40042, u"Question"},
    {40043, u"Exporting arrays..."},
    {40044, u"Synchronizing..."},
    {40045,
     u"All entered arrays will be prepared for copying to the main PC and then deleted from the "
     u"handheld. \nAre you sure you want to continue?"},
    {40046, u"Are you sure you want to exit application?"},
    {40047, u"Close"},
    {40048, u"The database is obsolete or corrupted. It must be recreated.\nContinue?"},
    {40049, u"Viewing array"},
    {40050, u"Appending array"},
    {40051, u"Editing array"},
    {40101, u"Waiting for another program to finish with the exchange folder..."},
    {40102, u"The disk is full. Nothing was handed over; free some space and try again."},
    {40150, u"The database was damaged. It has been kept as %s and a new database has been made."},
    {40151, u"The database could not be used. It has been kept as %s and a new database has been made."},
    {40152, u"%d questionnaire(s) of %d array(s) could still be read and are now in array files in the Sync folder."},
    {40153, u"No questionnaire could be read from it."},
    {40154, u"They could not be written to array files and stay in the database: send them with Synch."},
    {40155, u"Some data could not be read. The log lists what is missing."},
    {40200, u"The character \"%s\" cannot be sent to the main PC"},
    {40201, u"Only whole numbers from -16777216 to 16777216 can be sent to the main PC"},
    // The interrupted interview (the interview journal).
    {40300,
     u"An interview was cut off before it was saved.\nArray: %s\nQuestionnaire No.: %d\nLast written: %s\n"
     u"Answers: %d\n\nContinue it? (No discards it)"},
    {40301, u"Interrupted interview"},
    {40302, u"The answers of the interrupted interview will be lost. Discard it?"},
    {40303,
     u"The answers cannot be kept safe against an interruption (%s). The interview goes on and is stored when "
     u"it is saved."},
    {40401, u"Questionnaires: %d"},
    {40402, u"Code"},
    {40403, u"Value"},
    {40404, u"Only digits can be typed here"},
    {40405, u"Templates imported: %d\nClassifiers imported: %d"},
    {40406, u"Prepared for the main PC:\nArrays: %d\nQuestionnaires: %d"},
};

// A row added out of order stops the build here instead of making the binary search miss texts.
// Equal neighbouring ids still count as sorted, so uniqueness is checked by the ids test, which
// compares the list with distinct ascending ids.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

// The result ascends because the table does; the ids test relies on that when it compares the two
// lists element by element.
std::vector<int> ResourceStringIds() {
  std::vector<int> ids;
  for (const Entry& e : kStrings) ids.push_back(e.id);
  return ids;
}

// Returns null for an id without a text. The pointer refers to a literal, so the caller must not
// free it and may keep it.
const char16_t* ResourceString(int id) {
  // Finds the first row whose id is not less than the one asked for, which need not be a match:
  // 40029 has no row, so the search stops at 40030.
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const Entry& e, int v) { return e.id < v; });
  // The end test has to come first, since an id above the last row, such as 40500, leaves nothing
  // to dereference. The id comparison then turns the near miss for 40029 into null.
  return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}
