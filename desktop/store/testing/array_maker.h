// Test and benchmark support: array files made the way the handheld and the
// conduit write them, from a template definition and plain answers, through
// the exchange primitives (so a Palm-user file is scrambled as the conduit
// scrambles it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/definitions.h"

namespace storetesting {

struct MadeAnswer {
  bool answered = false;
  int32_t code = 0;            // choices, yes/no, classifier, Integer
  float number = 0;            // Real; an Integer's Float when not 0 (one the entry never writes)
  std::vector<int32_t> codes;  // MultipleChoice
  std::string text;            // Text answer, or a comment of another type ("" none)
};

struct MadeRecord {
  std::string firstStored = "20261218093000", lastStored = "20261218094500";
  std::vector<MadeAnswer> answers;  // one per question
};

// The bytes of an array file. `palmUser` empty: the plain form.
std::string ArrayFileBytes(const exchange::TemplateDefinition& t, const std::string& arrayName,
                           const std::string& palmUser, const std::vector<MadeRecord>& records);
// Writes them to `path` (folders made).
bool WriteArrayFile(const std::string& path, const exchange::TemplateDefinition& t, const std::string& arrayName,
                    const std::string& palmUser, const std::vector<MadeRecord>& records);

// A record whose answers all differ with `seed`: every type answered, some left blank.
MadeRecord SeededRecord(const exchange::TemplateDefinition& t, uint32_t seed);

}  // namespace storetesting
