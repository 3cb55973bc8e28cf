// Writes a template file (*.tmt) from its definition: the plain form, or the
// Palm-user form with scrambled texts when the definition names a Palm user.
// Every field is written as the definition states it (see definitions.h).
#pragma once

#include <cstdio>
#include <string>

#include "exchange/definitions.h"
#include "exchange/primitives.h"

namespace exchange {

// Writes the whole file to `stream` (opened "wb", positioned at its start, so
// that the scrambling sees the right offsets) and flushes it; the primitives
// report to `log`. False when a field could not be written (the primitive has
// logged why) or the flush failed.
bool WriteTemplate(FILE* stream, const TemplateDefinition& definition, const ExchangeLog& log = {});
// Writes the file at the host path `path`. It appears only when written
// completely: a failed write leaves no half file (and an older file as it was).
bool WriteTemplateFile(const std::string& path, const TemplateDefinition& definition, const ExchangeLog& log = {});

// The file bytes of the template's plain form: the same for a template
// whatever form or file it came in, so that their hash (TemplateVersionHash)
// names the version. False when it cannot be written out.
bool PlainTemplateBytes(TemplateDefinition definition, std::string& bytes);

}  // namespace exchange
