// The reader of classifier files: header and entries handed to a sink as they
// are read, each fault to the caller's reporter.
#include "exchange/classifier_reader.h"

#include <memory>
#include <vector>

#include "exchange/primitives.h"
#include "platform/text/text.h"

namespace exchange {

namespace {

// Builds the definition; the first problem is the error.
class DefinitionSink : public ClassifierSink, public ClassifierReporter {
 public:
  // Keeps references only, so both objects must outlive the sink. The error must start empty,
  // because Fail never replaces a text already there.
  DefinitionSink(ClassifierDefinition& c, std::string& error) : c_(c), error_(error) {}

  bool Header(const ClassifierHeader& h) override {
    c_.magic = h.magic;
    c_.version = h.version;
    c_.name = h.name;
    return true;
  }
  // The index is not needed: entries arrive in file order and are appended in that order.
  bool Entry(int, int32_t code, const std::string& value) override {
    c_.entries.push_back({code, value});
    return true;
  }
  // Stores the marker even when it is wrong, as the reader calls this before checking it.
  bool End(uint16_t marker) override { return c_.endMarker = marker, true; }

  void Problem(const std::string& message) override { Fail(message); }
  void ReadFailed(ClassifierField field, int index) override {
    switch (field) {
      case ClassifierField::Header: return Fail("the file header cannot be read");
      case ClassifierField::Name: return Fail("the classifier name cannot be read");
      case ClassifierField::Entry: return Fail(FormatA("entry %d cannot be read", index + 1));
      case ClassifierField::EndMarker: return Fail("the end marker cannot be read");
    }
  }

 private:
  // Keeps the first message, so a later one cannot hide the original cause.
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }
  ClassifierDefinition& c_;
  std::string& error_;
};

}  // namespace

// Passes data on while reading, so a sink may already have taken the header and entries when the
// result is false. A caller that needs all or nothing must undo them itself.
bool ReadClassifier(FILE* file, ClassifierSink& sink, ClassifierReporter& reporter, const ExchangeLog& log) {
  ExchangeStream stream(file, log);
  auto failed = [&](ClassifierField field, int index) {
    reporter.ReadFailed(field, index);
    return false;
  };
  // One buffer of 80 + 64 + 1 = 145 bytes serves both the name and the values, being larger than
  // either keep.
  std::vector<char> buffer(ClassifierValueKeep + ClassifierNameKeep + 1);
  ClassifierHeader h;
  if (ReadWord(stream, h.magic, __LINE__) < 0 || ReadWord(stream, h.version, __LINE__) < 0)
    return failed(ClassifierField::Header, 0);
  int n = ReadText(stream, buffer.data(), ClassifierNameKeep, 0, __LINE__);
  if (n < 0) return failed(ClassifierField::Name, 0);
  h.name.assign(buffer.data(), static_cast<size_t>(n));
  if (ReadWord(stream, h.count, __LINE__) < 0) return failed(ClassifierField::Header, 0);
  // Checked only after the count is read, so a file that breaks off earlier is reported as a
  // failed read, even with a wrong magic. Versions 0 and 1 pass.
  if (h.magic != ClassifierMagic || h.version > ClassifierMaxVersion || h.name.empty()) {
    reporter.Problem("Invalid file header");
    return false;
  }
  // A refusal by the sink returns without a report, because the sink has already given its reason.
  if (!sink.Header(h)) return false;
  std::string value;
  // With a count of 0 the end marker follows the header directly.
  for (int i = 0; i < h.count; ++i) {
    int32_t code = 0;
    if (ReadLong(stream, code, __LINE__) < 0 ||
        (n = ReadText(stream, buffer.data(), ClassifierValueKeep, 0, __LINE__)) < 0)
      return failed(ClassifierField::Entry, i);
    value.assign(buffer.data(), static_cast<size_t>(n));
    if (!sink.Entry(i, code, value)) return false;
  }
  uint16_t end = 0;
  if (ReadWord(stream, end, __LINE__) < 0) return failed(ClassifierField::EndMarker, 0);
  if (!sink.End(end)) return false;
  // A wrong marker is found only here, after every entry has gone to the sink.
  if (end != ClassifierEndMarker) {
    reporter.Problem("Invalid file format");
    return false;
  }
  return true;
}

// Clears old contents first, then uses one object as both sink and reporter. After a failure the
// definition keeps whatever was read up to that point.
bool ReadClassifier(FILE* stream, ClassifierDefinition& c, std::string& error, const ExchangeLog& log) {
  error.clear();
  c = ClassifierDefinition();
  if (!stream) {
    error = "the file cannot be opened";
    return false;
  }
  DefinitionSink sink(c, error);
  return ReadClassifier(stream, sink, sink, log);
}

bool ReadClassifierFile(const std::string& path, ClassifierDefinition& definition, std::string& error,
                        const ExchangeLog& log) {
  // Reset here too, so no old contents remain if the reader is never reached.
  definition = ClassifierDefinition();
  return ReadFileAt(path, error, [&](FILE* f) { return ReadClassifier(f, definition, error, log); });
}

}  // namespace exchange
