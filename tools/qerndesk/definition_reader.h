// Readable definitions (UTF-8 JSON, or CSV for classifiers) turned into the
// exchange definitions that the writers put into files. Everything is
// checked here, so that a file made from a definition is one the handheld
// accepts: every bad field is reported by its place in the definition
// ("questions[3].alternatives[1].name: ..."), and a text that the code page
// cannot hold is an error, never a silent '?'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/definitions.h"

struct Diagnostics {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;  // accepted, but the handheld will not keep all of it
};

// What the command line says over the definition.
struct TemplateOverrides {
  std::optional<uint16_t> version;
  std::optional<std::string> palmUser;  // UTF-8
};

// True when `json` is a sound template definition; `definition` then holds it
// with its texts in code page `codePage`.
bool ReadTemplateDefinition(std::string_view json, int codePage, const TemplateOverrides& overrides,
                            exchange::TemplateDefinition& definition, Diagnostics& diagnostics);
// A classifier from JSON: {"name": ..., "entries": [{"code": 1, "value": ...}]}.
// `name`, when given, replaces the definition's name.
bool ReadClassifierJson(std::string_view json, int codePage, const std::optional<std::string>& name,
                        exchange::ClassifierDefinition& definition, Diagnostics& diagnostics);
// A classifier from CSV lines "code,value" (an optional first line "code,value";
// values may be quoted with double quotes). The CSV has no name: `name` gives it.
bool ReadClassifierCsv(std::string_view csv, int codePage, const std::string& name,
                       exchange::ClassifierDefinition& definition, Diagnostics& diagnostics);
