// Test and benchmark support: array files made the way the handheld and the
// conduit write them, from a template definition and plain answers, through
// the exchange primitives (so a Palm-user file is scrambled as the conduit
// scrambles it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/definitions.h"
#include "exchange/manifest.h"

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

// The hand-over a made manifest names.
struct MadeHandOver {
  std::string deviceId = "0123456789abcdef0123456789abcdef";
  std::string kind = "handheld", palmUser, deviceName;
  int64_t sequence = 1, file = 1, files = 1;
  std::string written = "2026-12-18T10:00:00";
};
// The manifest a device writes beside the array file `bytes` (its size and
// hash, each record's hash in order, read back from the bytes), for the
// template version whose plain form has `templateHash`; every questionnaire
// "correct" with interview timings. Empty `arrayFileName`: "ARR00001.ARR".
exchange::HandOverManifest MadeManifest(const std::string& bytes, const std::string& palmUser,
                                        const exchange::TemplateDefinition& t, const std::string& templateHash,
                                        const MadeHandOver& handover, const std::string& arrayFileName = "");
// Writes the array file and, beside it, the manifest that `edit` may change first.
bool WriteArrayFileWithManifest(const std::string& path, const exchange::TemplateDefinition& t,
                                const std::string& arrayName, const std::string& palmUser,
                                const std::vector<MadeRecord>& records, const std::string& templateHash,
                                const MadeHandOver& handover, void (*edit)(exchange::HandOverManifest&) = nullptr);

// A record whose answers all differ with `seed`: every type answered, some left blank.
MadeRecord SeededRecord(const exchange::TemplateDefinition& t, uint32_t seed);

}  // namespace storetesting
