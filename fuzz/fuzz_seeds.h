// The definitions the fuzz corpora start from, shared by the corpus writer and
// the targets that must know them (the array reader decodes with the
// questions of EveryTypeTemplate).
#pragma once

#include <string>

#include "exchange/definitions.h"

namespace fuzz {

// One question of every type (single choice, text, real, multiple choice,
// integer, yes/no, yes/no/don't know, classifier "Settlements"), intervals,
// jumps, flags and two rules; the Palm-user form when `palmUser` is given.
exchange::TemplateDefinition EveryTypeTemplate(const std::string& palmUser, uint16_t version = 4);
// The classifier the template names, with `entries` entries.
exchange::ClassifierDefinition SettlementsClassifier(int entries = 5);

}  // namespace fuzz
