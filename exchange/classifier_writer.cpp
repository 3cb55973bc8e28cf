// The writer of classifier files, from a classifier definition.
#include "exchange/classifier_writer.h"

#include "exchange/primitives.h"
#include "exchange/writer_support.h"

namespace exchange {

bool WriteClassifier(FILE* file, const ClassifierDefinition& c, const ExchangeLog& log) {
  ExchangeStream stream(file, log);
  bool ok = true;
  // The count is a Word: 65535 entries fit, while 65536 would be written as 0. The test comes
  // before the first write, so a refused definition puts no field into the file.
  if (c.entries.size() > 0xFFFF) {
    log.Printf("Line %d: %d entries do not fit the count", __LINE__, static_cast<int>(c.entries.size()));
    ok = false;
  }
  ok = ok && WriteWord(stream, c.magic, __LINE__) == 0 && WriteWord(stream, c.version, __LINE__) == 0 &&
       WriteTextField(stream, c.name, __LINE__) == 0 &&
       WriteWord(stream, static_cast<uint16_t>(c.entries.size()), __LINE__) == 0;
  // Stops at the first failed entry; ok then also keeps the end marker from being written.
  for (size_t i = 0; ok && i < c.entries.size(); ++i)
    ok = WriteLong(stream, c.entries[i].code, __LINE__) == 0 &&
         WriteTextField(stream, c.entries[i].value, __LINE__) == 0;
  ok = ok && WriteWord(stream, c.endMarker, __LINE__) == 0;
  // Reached after a failure as well, with ok carrying the outcome so far.
  return FlushWritten(stream, ok, __LINE__);
}

bool WriteClassifierFile(const std::string& path, const ClassifierDefinition& definition, const ExchangeLog& log) {
  return WriteWholeFile(path, log, [&](FILE* stream) { return WriteClassifier(stream, definition, log); });
}

}  // namespace exchange
