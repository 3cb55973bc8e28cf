// What the file writers share: texts checked against their 16-bit length, and
// the output file that appears only when complete.
#include "exchange/writer_support.h"

#include <cerrno>
#include <cstring>

#include "exchange/primitives.h"
#include "platform/device/durable_file.h"

namespace exchange {

int WriteTextField(ExchangeStream& stream, const std::string& text, int line) {
  if (text.size() > 0xFFFF) {
    stream.log().Printf("Line %d: Text of %d bytes does not fit a text field", line, static_cast<int>(text.size()));
    return -1;
  }
  // A text with a zero byte inside would be cut by the terminated-text primitive.
  if (text.find('\0') != std::string::npos) {
    stream.log().Printf("Line %d: Text holds a zero byte", line);
    return -1;
  }
  return WriteText(stream, text, line);
}

bool FlushWritten(ExchangeStream& stream, bool ok, int line) {
  if (std::fflush(stream.file()) != 0 || std::ferror(stream.file())) {
    if (ok) stream.log().Printf("Line %d: Cannot write file", line);
    return false;
  }
  return ok;
}

bool WriteWholeFile(const std::string& path, const ExchangeLog& log, const std::function<bool(FILE*)>& write) {
  // Written beside the target and put in its place only when complete, so a
  // failed write leaves whatever was there before and no half file.
  DurableFile out;
  std::string error;
  FILE* stream = nullptr;
  DurableFile::Status status = out.Create(path, error);
  if (status == DurableFile::Status::Done && !(stream = out.Stream())) status = DurableFile::Status::Failed;
  if (!stream) {
    log.Printf("Cannot create file '%s': %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!write(stream)) return false;
  status = out.Commit(true, error);
  if (status != DurableFile::Status::Done) {
    log.Printf("Cannot write file '%s': %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace exchange
