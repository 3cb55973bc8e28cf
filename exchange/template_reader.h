// The one reader of a template file (*.tmt). It walks the file field by field
// and hands each piece to a TemplateSink as soon as it is read, so that the
// handheld can insert rows and the conduit build records while the file is
// read, and each refuses what it has no room for at the point it is read.
// What is wrong with the file itself goes to a TemplateReporter, in the same
// words for every caller; a primitive's failure has already been logged by
// the primitive and is only signalled.
//
// ReadTemplate below is the reader with a sink that builds the definition
// (the main-PC tool and tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "exchange/definitions.h"
#include "exchange/primitives.h"

namespace exchange {

// Which of the two forms the caller expects: the Palm-user form carries the
// user's name and has its texts scrambled with it.
enum class TemplateForm { Plain, PalmUser };

struct TemplateReadOptions {
  TemplateForm form = TemplateForm::Plain;
  std::string user;  // the Palm-user form only: the name the file must carry (any letter case)
  // How much of a question text is kept, and the length that fails the file (0: the keep).
  uint16_t questionTextKeep = QuestionTextKeep;
  uint16_t questionTextLimit = 0;
  ExchangeLog log;  // where the primitives report
};

struct TemplateHeader {
  uint16_t magic = 0;
  uint16_t version = 0;
  std::string user;  // as the file spells it; the Palm-user form only
  std::string name;  // not empty
};

// The pieces of a template, in file order. Every call may
// refuse (false), which ends the reading; a refusing sink has said why.
// Questions are numbered 1, 2 ... and rules 1, 2 ... in the file.
class TemplateSink {
 public:
  virtual ~TemplateSink() = default;
  // The header, after the name was found not empty.
  virtual bool Header(const TemplateHeader& header) = 0;
  // A question's text, type and comment; what follows depends on the type.
  virtual bool QuestionStart(int q, const std::string& text, uint8_t type, const std::string& comment) = 0;
  // The number of alternatives, before any of them is read.
  virtual bool AlternativeCount(int q, uint16_t count) { return (void)q, (void)count, true; }
  virtual bool Alternative(int q, const AlternativeDefinition& alternative) = 0;
  // One interval of list A (`navigation` false) or list B, its bounds as
  // the file's Float bits (all ones: open); the Text type's too.
  virtual bool Interval(int q, bool navigation, uint32_t fromBits, uint32_t toBits, uint16_t navItemCode) = 0;
  virtual bool Classifier(int q, const std::string& name) = 0;
  // The rest of the question: its flags text and jumps (0 before version 4).
  virtual bool QuestionEnd(int q, const std::string& flags, uint16_t blankJump, uint16_t jump) = 0;
  virtual bool RuleStart(int r, uint8_t status) { return (void)r, (void)status, true; }
  // A condition (without its listed values), before the values are read.
  virtual bool Condition(int r, int c, const ConditionDefinition& condition, uint16_t valueCount) = 0;
  virtual bool ListedValue(int r, int c, uint16_t value) { return (void)r, (void)c, (void)value, true; }
  // After the condition's listed values.
  virtual bool ConditionEnd(int r, int c) { return (void)r, (void)c, true; }
  virtual bool RuleEnd(int r, const std::string& message) = 0;
  // The end marker as read, before it is checked.
  virtual bool End(uint16_t marker) { return (void)marker, true; }
};

// Where the reader says what is wrong with the file.
class TemplateReporter {
 public:
  virtual ~TemplateReporter() = default;
  // The file is not a sound template file: "Invalid file header" and the like.
  virtual void Problem(const std::string& message) = 0;
  // A primitive failed at reader line `line` (and logged it); `text` when
  // the field was a text.
  virtual void ReadFailed(int line, bool text) { (void)line, (void)text; }
  // Stepping back over a question's first Word failed.
  virtual void SeekFailed(int line) = 0;
};

// Reads the whole file from `stream` (opened "rb", at its start); the
// Palm-user form's texts are unscrambled with `options.user`. True only when the file was read to its
// end marker and the sink took everything.
bool ReadTemplate(FILE* stream, const TemplateReadOptions& options, TemplateSink& sink, TemplateReporter& reporter);

// Reads the whole file into its definition. The Palm-user form needs
// `palmUser`, the name its texts are scrambled with, and must have been made
// for that user (compared ignoring case); the plain form is read with an
// empty `palmUser`. False with `error` set when the file is not a sound
// template file; a primitive's failure has also been logged.
bool ReadTemplate(FILE* stream, const std::string& palmUser, TemplateDefinition& definition, std::string& error,
                  const ExchangeLog& log = {});
// The same for the file at the host path `path`.
bool ReadTemplateFile(const std::string& path, const std::string& palmUser, TemplateDefinition& definition,
                      std::string& error, const ExchangeLog& log = {});

}  // namespace exchange
