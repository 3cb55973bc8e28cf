// Reads a template file (*.tmt) back into its definition, with the limits of
// the handheld's import: what the main-PC tool needs to read the array files
// of a template (question types, alternatives) and what tests compare.
#pragma once

#include <cstdio>
#include <string>

#include "exchange/definitions.h"

namespace exchange {

// Reads the whole file from `stream` (opened "rb", at its start). The
// Palm-user form needs `palmUser`, the name its texts are scrambled with, and
// must have been made for that user (compared ignoring case); the plain form
// is read with an empty `palmUser`. False with `error` set when the file is
// not a sound template file; a primitive's failure has also been logged.
bool ReadTemplate(FILE* stream, const std::string& palmUser, TemplateDefinition& definition, std::string& error);
// The same for the file at the host path `path`.
bool ReadTemplateFile(const std::string& path, const std::string& palmUser, TemplateDefinition& definition,
                      std::string& error);

}  // namespace exchange
