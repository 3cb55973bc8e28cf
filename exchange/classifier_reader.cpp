#include "exchange/classifier_reader.h"

#include <memory>
#include <vector>

#include "exchange/primitives.h"
#include "platform/text/text.h"

namespace exchange {

namespace {

bool Fail(std::string& error, const std::string& message) {
  if (error.empty()) error = message;
  return false;
}

}  // namespace

bool ReadClassifier(FILE* stream, ClassifierDefinition& c, std::string& error) {
  error.clear();
  c = ClassifierDefinition();
  if (!stream) return Fail(error, "the file cannot be opened");
  std::vector<char> buffer(ClassifierValueKeep + ClassifierNameKeep + 1);
  uint16_t count = 0;
  if (ReadWord(stream, c.magic, __LINE__) < 0 || ReadWord(stream, c.version, __LINE__) < 0)
    return Fail(error, "the file header cannot be read");
  int n = ReadText(stream, buffer.data(), ClassifierNameKeep, 0, __LINE__);
  if (n < 0) return Fail(error, "the classifier name cannot be read");
  c.name.assign(buffer.data(), static_cast<size_t>(n));
  if (ReadWord(stream, count, __LINE__) < 0) return Fail(error, "the file header cannot be read");
  if (c.magic != ClassifierMagic || c.version > ClassifierMaxVersion || c.name.empty())
    return Fail(error, "Invalid file header");
  for (uint16_t i = 0; i < count; ++i) {
    ClassifierEntryDefinition entry;
    if (ReadLong(stream, entry.code, __LINE__) < 0 ||
        (n = ReadText(stream, buffer.data(), ClassifierValueKeep, 0, __LINE__)) < 0)
      return Fail(error, FormatA("entry %d cannot be read", i + 1));
    entry.value.assign(buffer.data(), static_cast<size_t>(n));
    c.entries.push_back(std::move(entry));
  }
  if (ReadWord(stream, c.endMarker, __LINE__) < 0) return Fail(error, "the end marker cannot be read");
  if (c.endMarker != ClassifierEndMarker) return Fail(error, "Invalid file format");
  return true;
}

bool ReadClassifierFile(const std::string& path, ClassifierDefinition& definition, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    definition = ClassifierDefinition();
    error = FormatA("Cannot open file '%s'", path.c_str());
    return false;
  }
  return ReadClassifier(f.get(), definition, error);
}

}  // namespace exchange
