// The handheld's reader of a classifier file (*.cls): one code table into
// CODETBLS and CODETBL_VALUE, numbered by its place in the current import
// (KOD 21 for the first classifier, 22 for the second ...), and its name
// entered in the import's outcome for the template files that follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// MakeClassifierEntryStatement, which the reader uses for every entry.
#include "handheld/store/classifier_store.h"
#include "handheld/sync/template_file.h"

class DbConnection;

// True only when the whole classifier, end marker included, is in the
// database. A failed file is not undone here (the import empties the tables).
// The name goes into `outcome.classifiers`; more than MaxImportedClassifiers
// classifiers in one import are refused.
bool ImportClassifierFile(DbConnection& connection, ImportOutcome& outcome, const std::u16string& path);
