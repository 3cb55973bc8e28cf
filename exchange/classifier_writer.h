// Writes a classifier file (*.cls) from its definition, every field as the
// definition states it (see definitions.h). Classifier files have one form
// only and are never scrambled.
#pragma once

#include <cstdio>
#include <string>

#include "exchange/definitions.h"
#include "exchange/primitives.h"

namespace exchange {

// Writes the whole file to `stream` (opened "wb") and flushes it. False when a
// field could not be written (the primitive has logged why) or the flush failed.
bool WriteClassifier(FILE* stream, const ClassifierDefinition& definition, const ExchangeLog& log = {});
// Writes the file at the host path `path`; it appears only when written
// completely (a failed write leaves an older file as it was).
bool WriteClassifierFile(const std::string& path, const ClassifierDefinition& definition, const ExchangeLog& log = {});

}  // namespace exchange
