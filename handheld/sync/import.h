// The import of templates and classifiers: the files the main PC delivered
// into the exchange folder replace every template and classifier of the
// handheld. The arrays are emptied first; the files are deleted when all of
// them were read. The exchange log records every file and is shown to the
// user when the import fails.
#pragma once

#include <string>

#include "handheld/base/result.h"
#include "handheld/sync/template_file.h"

class DbConnection;

// Imports the classifier files (*.cls) and then the template files (*.tmt) of
// `folder` (a handheld path ending with a backslash). Without template files
// only the array tables are emptied. Shows nothing: a failure leaves the
// exchange log open for the caller to show with the result's text after it
// has released its hold of the folder (the shell's ReportHandOverFailure), so
// that the main PC is never kept waiting for a tap.
// The templates are numbered on from `outcome.lastTemplateKod`; the KODs they
// got and the classifiers read go into `outcome`, in place of the last
// import's.
HandheldResult ImportExchangeFiles(const std::u16string& folder, ImportOutcome& outcome);
// Empty ARRAYS, ANKETA, ANKETA_TEXT in that order: 0, or -1 at the first
// statement that failed (the rest are not run).
int ClearArrayTables(DbConnection& connection);
// Empty the seven template tables and the two classifier tables: 0, or -1 at
// the first statement that failed.
int ClearTemplateTables(DbConnection& connection);
// Deletes the template files of `folder` and, when there were any, its
// classifier files. Failed deletions are not reported.
void DeleteImportedFiles(const std::u16string& folder);
