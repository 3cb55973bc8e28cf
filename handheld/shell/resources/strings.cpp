#include "handheld/shell/resources/strings.h"

#include <algorithm>
#include <iterator>

namespace {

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
};

static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::vector<int> ResourceStringIds() {
  std::vector<int> ids;
  for (const Entry& e : kStrings) ids.push_back(e.id);
  return ids;
}

const char16_t* ResourceString(int id) {
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const Entry& e, int v) { return e.id < v; });
  return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}
