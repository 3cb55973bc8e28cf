// Reads a classifier file (*.cls) back into its definition, with the limits of
// the handheld's import: what the main PC's store keeps of a classifier.
#pragma once

#include <cstdio>
#include <string>

#include "exchange/definitions.h"

namespace exchange {

// Reads the whole file from `stream` (opened "rb", at its start). False with
// `error` set when the file is not a sound classifier file.
bool ReadClassifier(FILE* stream, ClassifierDefinition& definition, std::string& error);
bool ReadClassifierFile(const std::string& path, ClassifierDefinition& definition, std::string& error);

}  // namespace exchange
