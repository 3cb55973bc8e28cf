// The handheld's reader of a template file (*.tmt): one file into the template
// tables (PASSPORTS, PASSPORT, ALTS, RANGE, LOGRULES, LOGRULESVAL,
// LOGRULE_MSG), with the numbering the rest of the system relies on: item
// codes 1, 2, 3 ... per file, TAG = item code + KOD * 65536, COND_KOD =
// condition + rule * 65536. Classifier questions name their classifier; the
// names resolve against the classifiers read earlier in the same import.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/format.h"

class DbConnection;

// Room for the classifiers of one import; entry i is the classifier with KOD 21 + i.
constexpr int MaxImportedClassifiers = 100;

// The KOD given to the last template read; counts on across imports.
extern int32_t NextTemplateKod;
// Names of the classifiers read in the current import, in import order.
extern char ImportedClassifiers[MaxImportedClassifiers][exchange::ClassifierNameKeep + 1];
// Entries in use; the import sets it to 0, the classifier reader counts it up.
extern int32_t ImportedClassifierCount;

// Reads the template file at `path` into the database through `connection`,
// whose rows go in as one transaction unless the caller holds one already.
// `expectedUser` empty: the plain form; otherwise the Palm-user form made for
// that user. True only when the whole file, end marker included, is in the
// database; on failure the rows inserted so far stay, except the PASSPORTS row.
bool ImportTemplateFile(DbConnection& connection, const std::string& expectedUser, const std::u16string& path);
// The same on a connection of its own.
bool ImportTemplateFile(const std::string& expectedUser, const std::u16string& path);

// 0 and the classifier's type code (21 + its entry) when an entry of
// ImportedClassifiers equals `name` ignoring case; otherwise logs
// "Classifier '%s' is not found" and returns -1.
int FindImportedClassifier(const char* name, uint8_t& typeCode);
