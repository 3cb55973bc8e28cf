// The handheld's reader of a template file (*.tmt): one file into the template
// tables (PASSPORTS, PASSPORT, ALTS, RANGE, LOGRULES, LOGRULESVAL,
// LOGRULE_MSG), with the numbering the rest of the system relies on: item
// codes 1, 2, 3 ... per file, TAG = item code + KOD * 65536, COND_KOD =
// condition + rule * 65536. Classifier questions name their classifier; the
// names resolve against the classifiers read earlier in the same import.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/format.h"

class DbConnection;

// Room for the classifiers of one import; entry i is the classifier with KOD 21 + i.
constexpr int MaxImportedClassifiers = 100;

// What the readers of one import have numbered, held by the caller across
// the imports of a program run.
struct ImportOutcome {
  // The KOD given to the last template read. It counts on across imports (the
  // tables are emptied before any template is read, so KODs stay unique);
  // a program run starts it from 0.
  int32_t lastTemplateKod = 0;
  // The KODs this import gave its templates, in reading order.
  std::vector<int32_t> templateKods;
  // Names of the classifiers read in this import, in import order (each kept
  // to ClassifierNameKeep bytes); the import empties it, the classifier
  // reader adds to it, never beyond MaxImportedClassifiers.
  std::vector<std::string> classifiers;
};

// Reads the template file at `path` into the database through `connection`,
// whose rows go in as one transaction unless the caller holds one already.
// `expectedUser` empty: the plain form; otherwise the Palm-user form made for
// that user. True only when the whole file, end marker included, is in the
// database; on failure the rows inserted so far stay, except the PASSPORTS row.
// The template's KOD is the one after `outcome.lastTemplateKod`; its classifier
// questions resolve against `outcome.classifiers`.
bool ImportTemplateFile(DbConnection& connection, ImportOutcome& outcome, const std::string& expectedUser,
                        const std::u16string& path);
// The same on a connection of its own.
bool ImportTemplateFile(ImportOutcome& outcome, const std::string& expectedUser, const std::u16string& path);

// 0 and the classifier's type code (21 + its entry) when an entry of
// `outcome.classifiers` equals `name` ignoring case; otherwise logs
// "Classifier '%s' is not found" and returns -1.
int FindImportedClassifier(const ImportOutcome& outcome, const char* name, uint8_t& typeCode);
