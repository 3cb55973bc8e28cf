// The one reader of a classifier file (*.cls). It hands the header and each
// entry to a ClassifierSink as soon as they are read (the handheld inserts
// rows, the conduit writes records, the main PC builds the definition); what
// is wrong with the file goes to a ClassifierReporter, which each caller words
// and logs in its own way. A primitive's failure has already been logged by
// the primitive and is only signalled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "exchange/definitions.h"
#include "exchange/primitives.h"

namespace exchange {

struct ClassifierHeader {
  uint16_t magic = 0;
  uint16_t version = 0;
  std::string name;  // not empty
  uint16_t count = 0;
};

// Every call may refuse (false), which ends the reading; a refusing sink has said why.
class ClassifierSink {
 public:
  virtual ~ClassifierSink() = default;
  virtual bool Header(const ClassifierHeader& header) = 0;
  // Entry `index` (0-based) of the file.
  virtual bool Entry(int index, int32_t code, const std::string& value) = 0;
  // The end marker as read, before it is checked.
  virtual bool End(uint16_t marker) { return (void)marker, true; }
};

// Which field a primitive failed on.
enum class ClassifierField { Header, Name, Entry, EndMarker };

class ClassifierReporter {
 public:
  virtual ~ClassifierReporter() = default;
  // The file is not a sound classifier file: "Invalid file header", "Invalid file format".
  virtual void Problem(const std::string& message) = 0;
  // A primitive failed (and logged it); `index` is the entry's, for ClassifierField::Entry.
  virtual void ReadFailed(ClassifierField field, int index) { (void)field, (void)index; }
};

// Reads the whole file from `stream` (opened "rb", at its start). True only
// when the file was read to its end marker and the sink took everything. The
// primitives report to `log`.
bool ReadClassifier(FILE* stream, ClassifierSink& sink, ClassifierReporter& reporter, const ExchangeLog& log = {});

// Reads the whole file into its definition. False with `error` set when the
// file is not a sound classifier file.
bool ReadClassifier(FILE* stream, ClassifierDefinition& definition, std::string& error, const ExchangeLog& log = {});
bool ReadClassifierFile(const std::string& path, ClassifierDefinition& definition, std::string& error,
                        const ExchangeLog& log = {});

}  // namespace exchange
